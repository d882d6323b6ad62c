#!/bin/sh
# Runs the example basin with the given program (default ../build/quenorkef): six weeks of
# hourly steps with radiation correction, Penman-Monteith evapotranspiration, snow,
# interception, the soil model and routing. Everything the run writes goes to
# examples/output, which is emptied first, except the grids derived from the inputs at
# start-up, which are written beside them in examples/basin/ ("subbasins.$rca", "$csx", "$csy",
# "$cx", "$cy", "dem.$sl", "dem.$ex"). At the end it prints, from the output files, the
# daily discharge at the outlet and the basin's water balance over the run, and draws
# output/hydrograph.png when gnuplot is there.
#   ./run.sh [program] [control file]   (a control file in examples/, default basin.cntrl)
# Exit status: the program's, or 3 when the water balance does not close.
prog=${1:-../build/quenorkef}
control=${2:-basin.cntrl}
case "$prog" in
  /*) ;;
  *) prog="$(pwd)/$prog" ;;
esac
cd "$(dirname "$0")" || exit 1
rm -rf output
mkdir output || exit 1
# The run works in output/: the land-use parameter grids, "modell.log" and the channel tables
# are written into the working folder.
(cd output && "$prog" "../$control") > output/run.log 2>&1
status=$?
tail -n 3 output/run.log
echo "quenorkef exited with status $status (its messages are in examples/output/run.log)"
[ "$status" = 0 ] || exit "$status"
cd output || exit 1

# Data rows of a statistics file: the rows after the three header lines that start with a year
# (efficiency tables may follow the rows of the routed discharge).
rows() { awk 'NR > 3 && $1 ~ /^[0-9]+$/' "$1"; }

# The outlet is that of subbasin 3, the last column of the routed discharge; the last column of
# a zone statistic ("tot_average") is the area-weighted mean of the basin.
echo
echo "Daily discharge at the outlet (routed, mean of the hourly values) and basin means"
echo "date          Q m3/s   precipitation mm   snow storage mm"
rows discharge.stat | awk '{ d = sprintf("%04d-%02d-%02d", $1, $2, $3); q[d] += $NF; n[d]++;
    if (!(d in seen)) { seen[d] = 1; order[++m] = d } }
    END { for (i = 1; i <= m; i++) printf "%s %8.3f\n", order[i], q[order[i]] / n[order[i]] }' > daily_q.txt
rows precipitation.stat | awk '{ printf "%04d-%02d-%02d %.3f\n", $1, $2, $3, $NF }' > daily_p.txt
rows snowstorage.stat | awk '$4 == 24 { printf "%04d-%02d-%02d %.1f\n", $1, $2, $3, $NF }' > daily_snow.txt
awk 'FILENAME == "daily_p.txt" { p[$1] = $2; next } FILENAME == "daily_snow.txt" { s[$1] = $2; next }
     { printf "%s %9.3f %14.1f %17.1f\n", $1, $2, p[$1], s[$1] }' daily_p.txt daily_snow.txt daily_q.txt

# Water balance over the run, basin means in mm (the last column of each statistics file is the
# area-weighted mean of the subbasins):
#   precipitation - real evapotranspiration - runoff (Qg, into the channels) = storage change
# Storage: snow pack and interception (both empty at the start), the soil columns (the start
# and end lines of modell.log, in m3/m2), and the subbasins' linear storages of direct flow and
# interflow, which hold e / (1 - e) times their last outflow (e = exp(-dt / k), k in hours).
# The snow statistics show the pack of a step before that step's snow evaporation, which the
# evapotranspiration model takes afterwards: the last step's evaporation is taken off here.
sum() { rows "$1" | awk '{ s += $NF } END { printf "%.6f", s }'; }
last() { rows "$1" | awk '{ v = $NF } END { printf "%.6f", v }'; }
P=$(sum precipitation.stat)
ET=$(sum etr.stat)
Q=$(sum qg.stat)
SNOW=$(last snowstorage.stat)
SNOWEVAP=$(last esnow.stat)
SI=$(last si.stat)
SOIL=$(awk -F: '/mean soil water content for all cells at model-start/ { split($2, a, " "); s = a[1] }
     /mean soil water content for all cells at model-end/ { split($2, a, " "); e = a[1] }
     END { printf "%.6f", (e - s) * 1000 }' modell.log)
KD=$(awk '/kelsqd:/ { print $1; exit }' "../$control")
KI=$(awk '/kelsqi:/ { print $1; exit }' "../$control")
QD=$(last qd.stat)
QI=$(last qi.stat)
echo
awk -v P="$P" -v ET="$ET" -v Q="$Q" -v SNOW="$SNOW" -v SNOWEVAP="$SNOWEVAP" -v SI="$SI" -v SOIL="$SOIL" -v KD="$KD" -v KI="$KI" \
    -v QD="$QD" -v QI="$QI" 'BEGIN {
    SNOW -= SNOWEVAP
    ed = exp(-1 / KD); ei = exp(-1 / KI)
    LIN = ed / (1 - ed) * QD + ei / (1 - ei) * QI
    DS = SNOW + SI + SOIL + LIN
    R = P - ET - Q - DS
    printf "Water balance of the basin over the run (mm)\n"
    printf "  precipitation                 %10.3f\n", P
    printf "  real evapotranspiration       %10.3f\n", ET
    printf "  runoff into the channels (Qg) %10.3f\n", Q
    printf "  storage change                %10.3f\n", DS
    printf "    snow pack                   %10.3f\n", SNOW
    printf "    interception                %10.3f\n", SI
    printf "    soil columns                %10.3f\n", SOIL
    printf "    direct-flow and interflow   %10.3f\n", LIN
    if (P <= 0) {
        printf "  residual                      %10.4f (no precipitation to compare it with)\n", R
        exit 0
    }
    printf "  residual                      %10.4f (%.2e of the precipitation)\n", R, R / P
    if (R / P > 1e-4 || R / P < -1e-4) { print "the water balance does not close"; exit 3 }
    print "the water balance closes (residual below 1e-4 of the precipitation)"
}' || exit 3

# Hourly discharge of the outlet and of the two tributaries for the picture.
rows discharge.stat | awk '{ printf "%04d-%02d-%02d-%02d %s %s %s\n", $1, $2, $3, $4 - 1, $5, $6, $NF }' > hourly_q.txt
rows snowstorage.stat | awk '{ printf "%04d-%02d-%02d-%02d %s\n", $1, $2, $3, $4 - 1, $NF }' > hourly_snow.txt
if command -v gnuplot >/dev/null 2>&1; then
  if gnuplot ../hydrograph.gp; then
    echo "hydrograph drawn into examples/output/hydrograph.png"
  else
    echo "gnuplot failed: the picture was skipped"
  fi
else
  echo "gnuplot is not installed: the picture was skipped"
fi
exit 0
