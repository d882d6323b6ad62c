// The aquifer's balance at a real basin's elevation: one groundwater layer (storage coefficient
// 0.15) under a 6 x 6 basin of method-3 soil columns, hourly steps, three days of showers, the
// columns exfiltrating into a reach along the last row. Over days 2 and 3 the rain and the river
// water taken up must equal the real evapotranspiration, the runoff leaving the columns and the
// change of every storage (soil water and the aquifer's own water), all read from the program's
// output grids, within 1e-4; with heads near 640 m (where a float step of a head is 6e-5 m) and
// near 50 m.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/ChildProcess.h"
#include "support/EvapotranspirationSection.h"
#include "support/GroundwaterSection.h"
#include "support/MeteoFiles.h"
#include "support/OutputFiles.h"
#include "support/RoutingModelSetUp.h"
#include "support/SoilRun.h"
#include "support/TestModelObject.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 6;
constexpr int kCols = 6;
constexpr std::size_t kCells = kRows * kCols;
constexpr int kDays = 3;
constexpr double kStorage = 0.15;

const std::string kGrass =
    "1 grass method VariableDayCount {\n"
    " RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    " JulDays = 100, 200, 300;\n"
    " Albedo = 0.2 0.2 0.2; rsc = 40 60 80; LAI = 2 2 2; Z0 = 0.1 0.1 0.1;\n"
    " VCF = 0.8 0.8 0.8; RootDepth = 0.4 0.4 0.4; AltDep = 0 0 0;\n"
    " rs_interception = 10 10 10; rs_evaporation = 100 100 100; IntercepCap = 0.4;\n"
    "}\n";

template <class Value>
std::string Rows(Value value) {
    std::ostringstream o;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) o << (c == 0 ? "" : " ") << value(r, c);
        o << "\n";
    }
    return o.str();
}

// Land surface: falling by 1 m a row towards the reach of the last row, 0.5 m a column.
double Elevation(double base, int r, int c) { return base + (kRows - 1 - r) + 0.5 * c; }

// Rain of step k (from 0), mm: 6.8 mm a day in showers.
double Rain(int k) {
    static const double day[24] = {0, 0, 0, 1.5, 0.8, 0, 0, 0, 0, 2.0, 1.2, 0, 0, 0, 0, 0, 0.5, 0.8, 0, 0, 0, 0, 0, 0};
    return day[k % 24];
}

ControlFileFixture Basin(double base) {
    SoilBasin b;
    b.cellsize = 100;
    b.zones = b.soilzones = Rows([](int, int c) { return c < kCols / 2 ? 1 : 2; });
    b.soiltypes = Rows([](int r, int c) { return 1 + (r + c) % 2; });
    b.elevation = Rows([base](int r, int c) { return Elevation(base, r, c); });
    b.slope = Rows([](int, int) { return 5; });
    b.soiltable = "2\n" + SoilBlockEntry(1, 10) + SoilBlockEntry(2, 10, "0.1", "0.45", "0.08", "1", "1.6", "3e-6");
    b.omit = SoilBasin::PartnerGrids();
    b.extra = {{"landuse", Rows([](int, int) { return 1; })}, {"albedo", Rows([](int, int) { return 0.2; })}};
    const auto river = [](double v) { return Rows([v](int r, int) { return r == kRows - 1 ? v : -9999.0; }); };
    b.extra.push_back({"river_depth", river(0.05)});
    b.extra.push_back({"river_width", river(5)});
    b.extra.push_back({"river_links", river(2)});
    b.extra.push_back({"kolmation", river(0.01)});
    const auto uniform = [](double v) { return SoilBasin::Grid(Rows([v](int, int) { return v; }), 100); };
    b.gridfiles = {{"aquifer_thickness_1", uniform(50)},    {"gw_k_x_1", uniform(1e-4)},
                   {"gw_k_y_1", uniform(1e-4)},             {"gw_storage_coeff_1", uniform(kStorage)},
                   {"gw_boundary_fix_h_1", uniform(-9999)}, {"gw_boundary_fix_q_1", uniform(-9999)}};
    SoilSection& s = b.soil;
    s.timestep = "60";
    s.method = "3";
    s.srf = 2;
    s.codes = "1 2";
    s.parameters = {"1 1", "3 3", "1 1", "20 20", "0.3 0.3", "0.2 0.2"};
    s.ini_gw_level = "2";
    // Daily sums of QD, QI, GWIN and GWEX; theta and the water table at the end of every day.
    for (int g : {14, 15, 17, 18}) s.gridcodes[static_cast<std::size_t>(g)] = 40;
    for (int g : {3, 7}) s.gridcodes[static_cast<std::size_t>(g)] = 5;

    ControlFileFixture f = b.Fixture();
    const int steps = 24 * kDays;
    const std::vector<std::string> dates = HourlyRows(Date{1, 1, 1, 2000}, steps, "");
    OneStationVariables(
        f, dates,
        {{"temperature", [](int) { return 8.0; }},
         {"temperature_night", [](int) { return 5.0; }},
         {"vapor_pressure", [](int) { return 8.0; }},
         {"wind_speed", [](int) { return 2.0; }},
         {"global_radiation", [](int k) { return k % 24 >= 6 && k % 24 < 18 ? 200.0 : 0.0; }},
         {"precipitation", Rain}});
    f.Period(1, 1, 1, 2000, 24, kDays, 1, 2000);
    f.Set("landuse_table", "1\n" + kGrass);
    EvapotranspirationSection et;
    et.method = 1;
    et.etrgrid = "etr.grd";
    et.etrcode = "40";
    f.Set("evapotranspiration", et.Body(1, "60"));
    GroundwaterSection g;
    g.timestep = "60";
    g.layers = "1";
    g.layerlines = {{"head1.grd", "5", "fx1.grd", "0", "fy1.grd", "0"}};
    f.Set("groundwater_flow", g.Text());
    RoutingSection r;
    r.dt = "60";
    r.observed = "none.txt";
    r.descriptions = "TG 1 (area = 0.5, factor = 1)\nOL 2 " + Channel("1 1 10 50 5 30 20 0.001 1000 0.001") + "\n";
    f.Set("routing_model", r.Body());
    return f;
}

std::string DaySum(const std::string& base, int day) {
    char text[64];
    std::snprintf(text, sizeof text, "%s_0001.%02ds", base.c_str(), day);
    return text;
}
std::string DayEnd(const std::string& base, int day, bool stack = false) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%s01%02d.024", base.c_str(), stack ? "" : "_", day);
    return text;
}

std::vector<double> Cells(const fs::path& p) { return GridCellsOf(p, kCells); }

// Soil water and the aquifer's own water (its head above the soil's water table) at the end of
// a day, mm, summed over the cells.
double Storage(const fs::path& d, double base, int day) {
    const std::vector<float> theta = GridCells(d / DayEnd("thet", day, true));
    EXPECT_EQ(theta.size(), kCells * 11);
    const auto head = Cells(d / DayEnd("head1", day));
    const auto table = Cells(d / DayEnd("gwstand", day));
    double s = 0;
    for (std::size_t i = 0; i < kCells; ++i) {
        for (std::size_t l = 1; l <= 10 && i * 11 + l < theta.size(); ++l) s += theta[i * 11 + l] * 100.0;
        const int r = static_cast<int>(i) / kCols, c = static_cast<int>(i) % kCols;
        s += kStorage * (head[i] - (Elevation(base, r, c) + table[i])) * 1000;
    }
    return s;
}

struct Balance {
    double input = 0, output = 0, change = 0;
};

Balance RunBasin(double base) {
    TempDir dir;
    Basin(base).Write(dir.path());
    const auto r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(280000);
    EXPECT_EQ(r.exitcode, 0) << r.output;
    Balance b;
    if (r.exitcode != 0) return b;
    for (int day = 2; day <= kDays; ++day) {
        for (int h = 0; h < 24; ++h) b.input += Rain(24 * (day - 1) + h) * kCells;
        for (const char* in : {"gwin"})
            for (double v : Cells(dir.path() / DaySum(in, day))) b.input += v;
        for (const char* out : {"etr", "qd", "qi", "gwex"})
            for (double v : Cells(dir.path() / DaySum(out, day))) b.output += v;
    }
    b.change = Storage(dir.path(), base, kDays) - Storage(dir.path(), base, 1);
    return b;
}

}  // namespace

TEST(AquiferBalanceRun, ClosesWithHeadsNear640mAndNear50m) {
    for (double base : {640.0, 45.0}) {
        SCOPED_TRACE(base);
        const Balance b = RunBasin(base);
        EXPECT_GT(b.input, 10.0 * kCells);
        EXPECT_NEAR(b.input, b.output + b.change, 1e-4 * b.input)
            << "output " << b.output << ", change of storage " << b.change;
    }
}
