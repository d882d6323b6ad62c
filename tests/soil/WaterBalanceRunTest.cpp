// The basin's water balance through the program: a 3 x 4 basin of two zones and two soil types
// under rain and snow, with the evapotranspiration model on and the other submodels as each
// case adds them. Over every step after the first, the input (precipitation, and river water
// taken up by the soil) must equal the real evapotranspiration, the runoff leaving the soil
// columns and the change of every storage (soil, ponds, snow, interception and the groundwater
// layer's own water), all read from the program's output grids.

#include <cctype>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/ChildProcess.h"
#include "support/EvapotranspirationSection.h"
#include "support/GroundwaterSection.h"
#include "support/MeteoFiles.h"
#include "support/OutputFiles.h"
#include "support/RoutingModelSetUp.h"
#include "support/SnowSections.h"
#include "support/SoilRun.h"
#include "support/TestModelObject.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 3;
constexpr int kCols = 4;
constexpr std::size_t kCells = kRows * kCols;
constexpr double kStorage = 0.1;  // storage coefficient of the aquifer

const std::string kGrass =
    "1 grass method VariableDayCount {\n"
    " RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    " JulDays = 100, 200, 300;\n"
    " Albedo = 0.2 0.2 0.2; rsc = 40 60 80; LAI = 2 2 2; Z0 = 0.1 0.1 0.1;\n"
    " VCF = 0.8 0.8 0.8; RootDepth = 0.4 0.4 0.4; AltDep = 0 0 0;\n"
    " rs_interception = 10 10 10; rs_evaporation = 100 100 100; IntercepCap = 0.4;\n"
    "}\n";

struct BalanceCase {
    const char* name;
    bool daily = false;
    bool snow = false;
    bool interception = false;
    bool ponds = false;
    bool drains = false;
    bool groundwater = false;
    int srf = 0;  // with routing when above 0
    bool glacier = false;
};

void PrintTo(const BalanceCase& c, std::ostream* os) { *os << c.name; }

// Rows of the basin with value(row, column) (from 0).
template <class Value>
std::string Rows(Value value) {
    std::ostringstream o;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) o << (c == 0 ? "" : " ") << value(r, c);
        o << "\n";
    }
    return o.str();
}

// Glacier cells of the glacier case: two cells of zone 2; the other cells hold 0 in the grid.
bool GlacierCell(int r, int c) { return r == 0 && c >= 2; }

struct BalanceRun {
    BalanceCase c;
    int steps = 0;

    explicit BalanceRun(const BalanceCase& k) : c(k) { steps = c.daily ? 6 : 48; }

    std::string Dt() const { return c.daily ? "1440" : "60"; }

    // Precipitation and temperature of step k (from 0): snow at first, then rain and melt.
    double Rain(int k) const {
        static const double pattern[] = {6, 0, 4.5, 1, 0, 0, 8, 0.5};
        return c.daily ? 4 * pattern[k % 8] : pattern[k % 8];
    }
    double Temperature(int k) const { return k < steps / 3 ? -2 : 6; }

    ControlFileFixture Fixture() const {
        SoilBasin b;
        b.cellsize = 100;
        const bool glacier = c.glacier;
        b.zones = b.soilzones = Rows([glacier](int r, int col) { return glacier && GlacierCell(r, col) ? 3 : col < 2 ? 1 : 2; });
        b.soiltypes = Rows([](int r, int c) { return 1 + (r + c) % 2; });
        b.elevation = Rows([](int r, int c) { return 100 + 2 * c + r; });
        b.slope = Rows([](int, int) { return 5; });
        b.soiltable = "2\n" + SoilBlockEntry(1, 10) + SoilBlockEntry(2, 10, "0.1", "0.45", "0.08", "1", "1.6", "3e-6");
        b.omit = SoilBasin::PartnerGrids();
        b.extra = {{"landuse", Rows([](int, int) { return 1; })}, {"albedo", Rows([](int, int) { return 0.2; })}};
        SoilSection& s = b.soil;
        s.timestep = Dt();
        s.method = c.daily ? "3" : "2";
        // Base flow without the groundwater model: up to Q0 mm per step.
        const std::string q0 = c.daily ? "5" : "0.3";
        s.codes = "1 2";
        s.parameters = {"1 1", "3 3", "1 1", "20 20", q0 + " " + q0, "0.2 0.2"};
        if (c.glacier) {
            s.codes = "1 2 3";
            s.parameters = {"1 1 1", "3 3 3", "1 1 1", "20 20 20", q0 + " " + q0 + " " + q0, "0.2 0.2 0.2"};
        }
        s.ini_gw_level = "2";
        // Dated: theta, groundwater distance, drains, QD, QI, base flow, river exchange, pond.
        for (int g : {3, 7, 11, 14, 15, 16, 17, 18, 19}) s.gridcodes[static_cast<std::size_t>(g)] = 2;
        if (c.ponds) {
            s.pond = 1;
            b.extra.push_back({"max_ponding_storage", Rows([](int, int) { return 0.005; })});
        }
        if (c.drains) {
            s.drainage = 1;
            b.extra.push_back({"drainage_depth", Rows([](int, int) { return 0.55; })});
            b.extra.push_back({"drainage_distance", Rows([](int, int) { return 20; })});
        }
        if (c.srf > 0) {
            s.srf = c.srf;
            // A reach along the last row, zone 2's channel.
            const auto river = [](double v) {
                return Rows([v](int r, int) { return r == kRows - 1 ? v : -9999.0; });
            };
            b.extra.push_back({"river_depth", river(0.05)});
            b.extra.push_back({"river_width", river(5)});
            b.extra.push_back({"river_links", river(2)});
            b.extra.push_back({"kolmation", river(0.01)});
        }
        if (c.glacier)
            b.extra.push_back({"ice_firn", Rows([](int r, int col) { return GlacierCell(r, col) ? 1 : 0; })});
        if (c.groundwater) {
            const std::string one = Rows([](int, int) { return 1; });
            const auto uniform = [](double v) { return SoilBasin::Grid(Rows([v](int, int) { return v; }), 100); };
            b.gridfiles = {{"aquifer_thickness_1", uniform(50)},        {"gw_k_x_1", uniform(1e-4)},
                           {"gw_k_y_1", uniform(1e-4)},                 {"gw_storage_coeff_1", uniform(kStorage)},
                           {"gw_boundary_fix_h_1", uniform(-9999)},     {"gw_boundary_fix_q_1", uniform(-9999)}};
        }

        ControlFileFixture f = b.Fixture();
        std::vector<std::string> dates;
        for (int k = 0; k < steps; ++k)
            dates.push_back(c.daily ? "2000 1 " + std::to_string(k + 1) + " 24 "
                                    : HourlyRows(Date{1, 1, 1, 2000}, steps, "")[static_cast<std::size_t>(k)]);
        OneStationVariables(f, dates,
                            {{"temperature", [this](int k) { return Temperature(k); }},
                             {"temperature_night", [this](int k) { return Temperature(k) - 3; }},
                             {"vapor_pressure", [](int) { return 6; }},
                             {"wind_speed", [](int) { return 2; }},
                             {"global_radiation", [this](int) { return c.daily ? 3000 : 250; }},
                             {"precipitation", [this](int k) { return Rain(k); }}});
        if (c.daily)
            f.Period(24, 1, 1, 2000, 24, steps, 1, 2000);
        else
            f.Period(1, 1, 1, 2000, 24, 2, 1, 2000);
        f.Set("landuse_table", "1\n" + kGrass);

        EvapotranspirationSection et;
        et.method = 1;
        et.etrgrid = "etr.grd";
        et.etrcode = "2";
        f.Set("evapotranspiration", et.Body(1, Dt()));
        if (c.snow || c.glacier) {
            SnowSection snow;
            snow.timestep = Dt();
            snow.solidcode = snow.liquidcode = 2;
            f.Set("snow_model", snow.Body());
            if (c.glacier) f.Set("ice_firn", IceFirnSection().Body());
        }
        if (c.interception)
            f.Set("interception_model", "1   flow control\n" + Dt() +
                                            "   time step\n1   method\nthrough.grd\n0\nthrough.sta 0\nei.grd\n0\n"
                                            "ei.sta 0\nsi.grd\n2\nsi.sta 0\n0.25   SIdicke\n0   read switch\n");
        if (c.groundwater) {
            GroundwaterSection g;
            g.timestep = Dt();
            g.layers = "1";
            g.layerlines = {{"head1.grd", "2", "fx1.grd", "0", "fy1.grd", "0"}};
            f.Set("groundwater_flow", g.Text());
        }
        if (c.srf > 0) {
            RoutingSection r;
            r.dt = Dt();
            r.observed = "none.txt";
            r.descriptions =
                "TG 1 (area = 0.12, factor = 1)\nOL 2 " + Channel("1 1 10 50 5 30 20 0.001 1000 0.001") + "\n";
            f.Set("routing_model", r.Body());
        }
        return f;
    }

    // The file name of a grid written at step k (from 1) with a dated write code.
    std::string Dated(const std::string& base, int k, bool stack = false) const {
        const int day = c.daily ? k : 1 + (k - 1) / 24;
        const int hour = c.daily ? 24 : (k - 1) % 24 + 1;
        char text[64];
        std::snprintf(text, sizeof text, "%s%s01%02d.%03d", base.c_str(), stack ? "" : "_", day, hour);
        return text;
    }
};

// Per cell: water of the soil column (ten 0.1 m layers), mm.
std::vector<double> SoilWater(const fs::path& p) {
    const std::vector<float> v = GridCells(p);
    std::vector<double> water(kCells, 0);
    for (std::size_t c = 0; c < kCells && (c + 1) * 11 <= v.size(); ++c)
        for (int l = 1; l <= 10; ++l) water[c] += v[c * 11 + static_cast<std::size_t>(l)] * 100.0;
    return water;
}

std::vector<double> Cells(const fs::path& p) { return GridCellsOf(p, kCells); }

struct Balance {
    double input = 0;
    double output = 0;
    double change = 0;
};

// The storages of every cell after step k, mm.
std::vector<double> Storage(const BalanceRun& run, const fs::path& d, int k) {
    const BalanceCase& c = run.c;
    std::vector<double> s = SoilWater(d / run.Dated("thet", k, true));
    const auto add = [&](const std::string& base, double factor) {
        const auto v = Cells(d / run.Dated(base, k));
        for (std::size_t i = 0; i < kCells; ++i) s[i] += factor * v[i];
    };
    if (c.ponds) add("pond", 1);
    if (c.snow || c.glacier) {
        add("solid", 1);
        add("liquid", 1);
    }
    if (c.interception) add("si", 1);
    if (c.groundwater) {
        // The layer's own water: its head against the soil's water table.
        const auto head = Cells(d / run.Dated("head1", k));
        const auto table = Cells(d / run.Dated("gwstand", k));
        for (std::size_t i = 0; i < kCells; ++i) {
            const int r = static_cast<int>(i) / kCols, col = static_cast<int>(i) % kCols;
            s[i] += kStorage * (head[i] - (100 + 2 * col + r + table[i])) * 1000;
        }
    }
    return s;
}

// The balance of steps 2..n over the cells; glacier cells keep only their groundwater term.
Balance BasinBalance(const BalanceRun& run, const fs::path& d) {
    const BalanceCase& c = run.c;
    Balance b;
    std::vector<bool> glacier(kCells, false);
    for (std::size_t i = 0; i < kCells; ++i)
        glacier[i] = c.glacier && GlacierCell(static_cast<int>(i) / kCols, static_cast<int>(i) % kCols);
    const auto first = Storage(run, d, 1);
    const auto last = Storage(run, d, run.steps);
    std::vector<double> firstgw(kCells, 0), lastgw(kCells, 0);
    for (int k = 2; k <= run.steps; ++k) {
        const auto et = Cells(d / run.Dated("etr", k));
        const auto qd = Cells(d / run.Dated("qd", k));
        const auto qi = Cells(d / run.Dated("qi", k));
        const auto qb = Cells(d / run.Dated(c.groundwater ? "gwex" : "deltagw", k));
        const auto gwin = c.groundwater ? Cells(d / run.Dated("gwin", k)) : std::vector<double>(kCells, 0);
        for (std::size_t i = 0; i < kCells; ++i) {
            if (glacier[i]) continue;
            b.input += run.Rain(k - 1) + gwin[i];
            b.output += et[i] + qd[i] + qi[i] + qb[i];
        }
    }
    for (std::size_t i = 0; i < kCells; ++i) {
        if (!glacier[i]) {
            b.change += last[i] - first[i];
            continue;
        }
        // A glacier cell's soil stays; its snow and ice belong to the glacier.
        if (c.groundwater) {
            const int r = static_cast<int>(i) / kCols, col = static_cast<int>(i) % kCols;
            for (int k : {1, run.steps}) {
                const auto head = Cells(d / run.Dated("head1", k));
                const auto table = Cells(d / run.Dated("gwstand", k));
                const double own = kStorage * (head[i] - (100 + 2 * col + r + table[i])) * 1000;
                b.change += k == 1 ? -own : own;
            }
        }
    }
    return b;
}

const BalanceCase kCases[] = {
    {"soil alone, hourly"},
    {"soil alone, daily", true},
    {"snow, interception, ponds and drains, hourly", false, true, true, true, true},
    {"snow, interception, ponds and drains, daily", true, true, true, true, true},
    {"groundwater, hourly", false, false, false, false, false, true},
    {"groundwater, daily", true, false, false, false, false, true},
    {"groundwater with routing and a gaining and losing river, hourly", false, false, false, false, false, true, 2},
    {"groundwater with routing and a gaining and losing river, daily", true, false, false, false, false, true, 2},
    // The glacier grid holds 0 outside the glaciers.
    {"a glacier zone with groundwater, hourly", false, true, false, false, false, true, 0, true},
    {"a glacier zone, daily", true, true, false, false, false, false, 0, true},
    {"every submodel, hourly", false, true, true, true, true, true, 2},
};

ChildProcess::Result RunCase(const BalanceCase& c, const TempDir& dir, const std::vector<std::string>& env = {}) {
    BalanceRun(c).Fixture().Write(dir.path());
    return ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path(), env).Finish(280000);
}

}  // namespace

// One test per case, so that each run has a test's time of its own.
class WaterBalanceCase : public ::testing::TestWithParam<BalanceCase> {};

TEST_P(WaterBalanceCase, TheBasinBalanceCloses) {
    const BalanceCase& c = GetParam();
    TempDir dir;
    const auto r = RunCase(c, dir);
    ASSERT_EQ(r.exitcode, 0) << r.output;
    const Balance b = BasinBalance(BalanceRun(c), dir.path());
    EXPECT_GT(b.input, 10.0 * kCells);
    EXPECT_NEAR(b.input, b.output + b.change, 1e-4 * b.input)
        << "output " << b.output << ", change of storage " << b.change;
}

INSTANTIATE_TEST_SUITE_P(Cases, WaterBalanceCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BalanceCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                                 else if (!name.empty() && name.back() != '_')
                                     name += '_';
                             return name;
                         });

namespace {

// Every output file and the screen of a run with every submodel on are the same on 1 thread as
// with the others.
void ExpectTheFilesOfOneThread(const std::vector<std::vector<std::string>>& settings) {
    const BalanceCase& c = kCases[sizeof kCases / sizeof kCases[0] - 1];
    // The screen as well, but for the groundwater's layer lines, which only a step outside the
    // team of the modules that run side by side prints.
    const auto screen = [](const std::string& output) {
        std::istringstream in(output);
        std::string kept;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("GWlevel ", 0) != 0) kept += line + "\n";
        return kept;
    };
    TempDir one;
    const auto first = RunCase(c, one, {"OMP_NUM_THREADS=1"});
    ASSERT_EQ(first.exitcode, 0);
    const auto a = FilesOf(one.path());
    EXPECT_GT(a.size(), 500u);
    for (const auto& env : settings) {
        const std::string label = env.empty() ? "the program's own team" : env[0];
        TempDir dir;
        const auto r = RunCase(c, dir, env);
        ASSERT_EQ(r.exitcode, 0) << label;
        EXPECT_EQ(screen(r.output), screen(first.output)) << label;
        const auto b = FilesOf(dir.path());
        ASSERT_EQ(a.size(), b.size()) << label;
        for (const auto& [name, bytes] : a) {
            const auto other = b.find(name);
            ASSERT_NE(other, b.end()) << name << " with " << label;
            EXPECT_TRUE(other->second == bytes) << name << " with " << label;
        }
    }
}

}  // namespace

TEST(WaterBalanceRun, OutputDoesNotDependOnTheThreadCount) {
    ExpectTheFilesOfOneThread({{"OMP_NUM_THREADS=2"}, {"OMP_NUM_THREADS=3"}});
}

// Also with more threads than cores, and with the team that the program chooses itself.
TEST(WaterBalanceRun, OutputIsTheSameOnManyThreadsAndOnTheProgramsOwnTeam) {
    ExpectTheFilesOfOneThread({{"OMP_NUM_THREADS=8"}, {"OMP_NUM_THREADS=16"}, {}});
}

// A weekly report interval over three weeks of daily steps: the progress line of every module
// comes after the 7th, 14th and 21st day, and at no other step.
TEST(WaterBalanceRun, WeeklyProgressLinesOfEveryModule) {
    BalanceRun run({"every submodel, daily", true, true, true, true, true, true, 2});
    run.steps = 21;
    TempDir dir;
    run.Fixture().OutputInterval(168, 0, 0, "0").Write(dir.path());
    const auto r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(280000);
    ASSERT_EQ(r.exitcode, 0) << r.output;

    // label right-aligned in 20 columns, " ", day.month.year, " ", hour, ". h"
    const std::regex line("^ *(.+) ([0-9]+\\.[0-9]+\\.[0-9]+ -?[0-9]+)\\. h.*$");
    std::map<std::string, std::vector<std::string>> dates;
    std::istringstream in(r.output);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (l.size() > 20 && l[20] == ' ' && std::regex_match(l, m, line)) dates[m[1]].push_back(m[2]);
    }
    const std::vector<std::string> weekly = {"7.1.2000 24", "14.1.2000 24", "21.1.2000 24"};
    for (const char* module : {"temperature", "precipitation", "global_radiation", "pot. evaptranspir.",
                               "snow_evaporation", "real evapotranspir.", "snow_model", "interception_model",
                               "unsatzon_model", "groundwater_flow", "routing_model", "actual parameters"})
        EXPECT_EQ(dates.count(module), 1u) << module << "\n" << r.output;
    for (const auto& [module, printed] : dates) EXPECT_EQ(printed, weekly) << module;
}
