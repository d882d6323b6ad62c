#!/usr/bin/env python3
"""Writes the input files of the example basin in examples/basin/ (run from anywhere).

The files are committed; this script documents how they were made and can make them again.
The basin is made up: 60 x 60 cells of 200 m, a main valley running from north to south with
a tributary valley from the east, three subbasins (1 upper main valley, 2 east tributary,
3 lower main valley with the outlet at the southern edge), three land uses and two soils,
and hourly data of four stations from 1 March to 11 April 2001: a snowy cold spell, a warm
and sunny melt, then two rain events.
"""

import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "basin")
N = 60            # rows and columns
CELL = 200.0      # m
XLL, YLL = 500000.0, 5200000.0
NODATA = -9999
DAYS = 42         # 1 March .. 11 April 2001


def grid_text(values, fmt):
    head = ("ncols         %d\nnrows         %d\nxllcorner     %.0f\nyllcorner     %.0f\n"
            "cellsize      %.0f\nNODATA_value  %d\n" % (N, N, XLL, YLL, CELL, NODATA))
    rows = []
    for r in range(N):
        rows.append(" ".join(str(NODATA) if v is None else fmt % v for v in values[r]))
    return head + "\n".join(rows) + "\n"


def write(name, text):
    with open(os.path.join(OUT, name), "w") as f:
        f.write(text)


# ---------------------------------------------------------------- terrain
# River cells: the main river from the northern edge to the outlet at row 59, the tributary
# from the eastern edge to the confluence at row 34.
def main_col(r):
    return 29.5 + 3.0 * math.sin(r / 9.0)


CONFLUENCE = 34
river = []  # (row, col, subbasin, distance to the outlet along the river in m)
for r in range(N - 1, -1, -1):
    s = (N - 1 - r) * CELL
    river.append((r, main_col(r), 1 if r < CONFLUENCE else 3, s))
s_conf = (N - 1 - CONFLUENCE) * CELL
c0 = main_col(CONFLUENCE)
for k in range(1, 200):
    c = c0 + k * 0.2
    if c > N - 1:
        break
    r = CONFLUENCE - 6.0 * math.sin(min(1.0, (c - c0) / 20.0) * math.pi / 2) - 0.1 * (c - c0)
    river.append((r, c, 2, s_conf + math.hypot(c - c0, r - CONFLUENCE) * CELL))

dem, zone = [], []
for r in range(N):
    drow, zrow = [], []
    for c in range(N):
        best = None
        for (rr, cc, sub, s) in river:
            d = math.hypot(r - rr, c - cc) * CELL
            if best is None or d < best[0]:
                best = (d, sub, s)
        d, sub, s = best
        # Basin outline: a rounded square a little inside the grid, the outlet at the south.
        u, v = (c - 29.5) / 29.5, (r - 29.5) / 29.5
        inside = abs(u) ** 4 + abs(v) ** 4 <= 0.92 or (r >= 55 and abs(c - main_col(r)) < 3)
        bed = 450.0 + 0.012 * s
        z = bed + 160.0 * (1.0 - math.exp(-(d / 1400.0) ** 2)) + 0.04 * d
        drow.append(z if inside else None)
        zrow.append(sub if inside else None)
    dem.append(drow)
    zone.append(zrow)

slope = [[None] * N for _ in range(N)]
for r in range(N):
    for c in range(N):
        if dem[r][c] is None:
            continue
        def z(rr, cc):
            rr, cc = min(max(rr, 0), N - 1), min(max(cc, 0), N - 1)
            return dem[rr][cc] if dem[rr][cc] is not None else dem[r][c]
        gx = (z(r, c + 1) - z(r, c - 1)) / (2 * CELL)
        gy = (z(r + 1, c) - z(r - 1, c)) / (2 * CELL)
        slope[r][c] = math.hypot(gx, gy)

landuse, soil = [], []
for r in range(N):
    lrow, srow = [], []
    for c in range(N):
        if dem[r][c] is None:
            lrow.append(None)
            srow.append(None)
            continue
        z, g = dem[r][c], slope[r][c]
        if z > 700 or g > 0.16:
            lu = 1          # forest on the steep and high ground
        elif g < 0.08 and z < 580:
            lu = 3          # arable land on the gentle valley floor
        else:
            lu = 2          # grassland in between
        lrow.append(lu)
        srow.append(1 if z < 590 else 2)  # loam in the valleys, sandy loam on the slopes
    landuse.append(lrow)
    soil.append(srow)

# ---------------------------------------------------------------- stations
# name, x, y, altitude: valley station at the outlet, mid-slope, northern ridge, east valley.
STATIONS = [("Outlet", XLL + 30 * CELL, YLL + 2 * CELL, 470),
            ("Middle", XLL + 20 * CELL, YLL + 30 * CELL, 640),
            ("Ridge", XLL + 35 * CELL, YLL + 55 * CELL, 780),
            ("East", XLL + 52 * CELL, YLL + 34 * CELL, 610)]
CLIMATE = STATIONS[:2]  # vapour pressure, wind and radiation at two stations

# Daily weather: mean temperature at 470 m, precipitation in mm at 470 m, hours of rain
# (centred on the given hour), cloudiness 0..1, wind in m/s.
def day_weather(d):
    # d = 0 for 1 March
    if d < 3:
        return 1.0 - d, 0.0, 0, 12, 0.5, 2.0
    if d < 12:                                   # cold spell with two snowfalls
        t = -4.0 - 2.5 * math.sin((d - 3) / 9.0 * math.pi)
        p = {3: 14.0, 4: 9.0, 7: 6.0, 8: 16.0, 9: 5.0}.get(d, 0.0)
        return t, p, 10, 14, 0.8 if p else 0.3, 3.5 if p else 1.5
    if d < 20:                                   # warm and sunny: the melt
        return -1.0 + 1.4 * (d - 11), 0.0, 0, 12, 0.15, 2.5
    if d < 23:
        return 7.0, 0.0, 0, 12, 0.5, 2.0
    if d < 25:                                   # first rain event
        return 6.0, {23: 28.0, 24: 19.0}[d], 14, 12, 0.95, 5.0
    if d < 31:
        return 7.5 + 0.3 * (d - 25), {27: 2.0}.get(d, 0.0), 6, 16, 0.4, 2.0
    if d < 34:                                   # second rain event
        return 8.0, {31: 22.0, 32: 36.0, 33: 8.0}[d], 16, 12, 0.95, 6.0
    return 9.0 + 0.4 * (d - 34), 0.0, 0, 12, 0.3, 2.0


def day_of_year(d):
    return 60 + d  # 2001: 1 March is day 60


def clear_sky(d, h):
    """Hourly clear-sky global radiation in Wh/m2 at 47.5 N for the hour ending at h (1..24)."""
    lat = math.radians(47.5)
    decl = math.radians(23.45) * math.sin(2 * math.pi * (284 + day_of_year(d)) / 365)
    total = 0.0
    for k in range(6):  # ten-minute parts
        hour = h - 1 + (k + 0.5) / 6
        w = math.radians(15 * (hour - 12))
        cosz = math.sin(lat) * math.sin(decl) + math.cos(lat) * math.cos(decl) * math.cos(w)
        if cosz > 0:
            total += 1360 * 0.75 * cosz * (0.7 ** (1 / max(cosz, 0.05) - 1)) / 6
    return total


def es(t):
    return 6.1078 * math.exp(17.27 * t / (t + 237.3))


random.seed(2001)
rows = {"temperature": [], "precipitation": [], "vapor_pressure": [], "wind_speed": [],
        "global_radiation": []}
for d in range(DAYS):
    t0, p0, hours, centre, cloud, wind = day_weather(d)
    month, day = (3, d + 1) if d < 31 else (4, d - 30)
    shape = [max(0.0, math.cos((h - centre) / max(hours, 1) * math.pi)) if hours else 0 for h in range(1, 25)]
    total = sum(shape) or 1.0
    for h in range(1, 25):
        stamp = "2001 %2d %2d %2d" % (month, day, h)
        daily = math.sin((h - 9) / 24.0 * 2 * math.pi)
        amp = 5.0 * (1 - cloud) + 1.0
        temps, precs, vaps, winds, rads = [], [], [], [], []
        for (name, x, y, alt) in STATIONS:
            t = t0 + amp * daily - 0.0055 * (alt - 470) + random.gauss(0, 0.3)
            if name == "East":
                p = p0 * shape[h - 1] / total * 1.15
            else:
                p = p0 * shape[h - 1] / total * (1 + 0.0008 * (alt - 470))
            if p > 0:
                p *= random.uniform(0.8, 1.2)
            temps.append(t)
            precs.append(p)
        for (name, x, y, alt) in CLIMATE:
            t = t0 + amp * daily - 0.0055 * (alt - 470)
            rh = 0.95 if shape[h - 1] > 0 else 0.55 + 0.25 * cloud + 0.15 * (-daily)
            vaps.append(min(rh, 1.0) * es(t))
            winds.append(max(0.3, wind * (1.3 if alt > 600 else 1.0) + random.gauss(0, 0.5)))
            rads.append(clear_sky(d, h) * (1 - 0.75 * cloud) * random.uniform(0.9, 1.1))
        rows["temperature"].append(stamp + "".join(" %6.1f" % v for v in temps))
        rows["precipitation"].append(stamp + "".join(" %5.1f" % v for v in precs))
        rows["vapor_pressure"].append(stamp + "".join(" %5.1f" % v for v in vaps))
        rows["wind_speed"].append(stamp + "".join(" %4.1f" % v for v in winds))
        rows["global_radiation"].append(stamp + "".join(" %5.0f" % v for v in rads))

TITLES = {"temperature": "air temperature in degrees Celsius, hourly means",
          "precipitation": "precipitation in mm per hour",
          "vapor_pressure": "vapour pressure in hPa, hourly means",
          "wind_speed": "wind speed in m/s, hourly means",
          "global_radiation": "global radiation in Wh/m2 per hour"}


def station_file(var):
    st = STATIONS if var in ("temperature", "precipitation") else CLIMATE
    text = TITLES[var] + "\n"
    text += "YY MM DD HH" + "".join(" %d" % s[3] for s in st) + "\n"
    text += "YY MM DD HH" + "".join(" %.0f" % s[1] for s in st) + "\n"
    text += "YY MM DD HH" + "".join(" %.0f" % s[2] for s in st) + "\n"
    text += "YY MM DD HH" + "".join(" %s" % s[0] for s in st) + "\n"
    return text + "\n".join(rows[var]) + "\n"


os.makedirs(OUT, exist_ok=True)
write("dem.asc", grid_text(dem, "%.0f"))
write("subbasins.asc", grid_text(zone, "%d"))
write("landuse.asc", grid_text(landuse, "%d"))
write("soils.asc", grid_text(soil, "%d"))
for var in rows:
    write(var + ".txt", station_file(var))
