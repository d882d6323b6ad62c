// The examples of docs/ and README.md run with the built program. Every block of a page that
// shows control-file sections (an indented block whose first line is a section head) has a case
// below: the block, the other blocks of the pages and the small daily basin it runs on, and what
// the run must show. A block without a case, or a case whose block is gone, fails as well, so a
// page cannot drift from the program unnoticed.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "framework/StringHelpers.h"
#include "support/MeteoFiles.h"
#include "support/OutputFiles.h"
#include "support/TestModelObject.h"

namespace {

const std::filesystem::path kSource = std::filesystem::path(QK_TEST_DATA) / ".." / "..";

// An indented block of a page: its text without the four leading blanks.
struct Block {
    std::string page;
    std::string head;  // the first line
    int ordinal = 0;   // among the blocks of the page with the same first line
    std::string text;
};

std::vector<Block> BlocksOf(const std::string& page) {
    std::vector<Block> blocks;
    std::istringstream in(ReadFile(kSource / page));
    std::string line;
    std::string previous;
    std::map<std::string, int> seen;
    Block* open = nullptr;
    while (std::getline(in, line)) {
        const bool indented = line.rfind("    ", 0) == 0;
        if (indented && open != nullptr) {
            open->text += line.substr(4) + "\n";
        } else if (indented && previous.find_first_not_of(' ') == std::string::npos) {
            const std::string head = line.substr(4);
            blocks.push_back({page, head, seen[head]++, head + "\n"});
            open = &blocks.back();
        } else {
            open = nullptr;
        }
        previous = line;
    }
    return blocks;
}

bool ShowsSections(const Block& b) { return b.head.rfind('[', 0) == 0; }

// The pages whose blocks are run.
std::vector<std::string> Pages() {
    std::vector<std::string> pages = {"README.md"};
    std::set<std::string> sorted;
    for (const auto& e : std::filesystem::directory_iterator(kSource / "docs"))
        if (e.path().extension() == ".md") sorted.insert("docs/" + e.path().filename().string());
    pages.insert(pages.end(), sorted.begin(), sorted.end());
    return pages;
}

struct BlockRef {
    std::string page;
    std::string head;
    int ordinal = 0;
};

const Block* Find(const std::vector<Block>& blocks, const BlockRef& r) {
    for (const Block& b : blocks)
        if (b.page == r.page && b.head == r.head && b.ordinal == r.ordinal) return &b;
    return nullptr;
}

// What the small basin provides besides the clock, the two variables and the tables' grids.
enum Extra : unsigned {
    kNone = 0,
    kAquifer = 1,     // the grids of one aquifer layer
    kIrrigation = 2,  // an "irrigation_codes" grid of the codes 1 and 2
    kMultilayer = 4,  // the land-use grid holds code 10 of the multilayer table
    kReservoir = 8,   // a reservoir 1 at the outlet of the routing example
    kFlowTimes = 16,  // "flowtimes.asc": one and two days to the outlets
};

struct Shown {
    std::string file;    // relative to the run's folder
    std::string text;    // that the file holds; empty: it only exists
    double atleast = 0;  // above 0: a statistics file whose basin totals sum to at least this
};

// The sum of the last column of a statistics file's data rows (the basin totals).
double SumOfTotals(const std::filesystem::path& p) {
    double sum = 0;
    for (const auto& row : StatRows(p)) sum += std::atof(row.back().c_str());
    return sum;
}

// A second run in the same folder that continues the case's run: the blocks set on top of the
// first run's control file. A block without a section head is one line of `section` and takes the
// place of the line there with the same description (the text behind the value, up to a colon).
// The second run must start with the soil water that the first one ended with.
struct Continuation {
    std::vector<BlockRef> blocks;
    std::string section;
};

struct Case {
    std::string name;
    BlockRef block;
    std::vector<BlockRef> with;  // blocks of the pages set before the case's own block
    unsigned extras = kNone;
    std::vector<Shown> shown;  // after the last run
    std::string output;        // a text of standard output, or empty
    std::string absent;        // a text that standard output must not hold, or empty
    Continuation then;         // no blocks: a single run

    Case(std::string n, BlockRef b, std::vector<BlockRef> w, unsigned e, std::vector<Shown> s, std::string o,
         std::string a = {}, Continuation t = {})
        : name(std::move(n)), block(std::move(b)), with(std::move(w)), extras(e), shown(std::move(s)),
          output(std::move(o)), absent(std::move(a)), then(std::move(t)) {}
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kControl = "docs/control-file.md", kMeteo = "docs/meteorology.md", kTables = "docs/tables.md",
                  kEvap = "docs/evapotranspiration.md", kSnow = "docs/snow.md", kInterception = "docs/interception.md",
                  kSoil = "docs/soil.md", kGroundwater = "docs/groundwater.md", kIrrigationPage = "docs/irrigation.md",
                  kRouting = "docs/routing.md", kRecipes = "docs/recipes.md";

const BlockRef kLanduse{kTables, "[landuse_table]"}, kSoilTable{kTables, "[soil_table]"},
    kHamon{kEvap, "[evapotranspiration]"}, kSoilModel{kSoil, "[unsatzon_model]"},
    kRoutingModel{kRouting, "[routing_model]"}, kIrrigationTable{kTables, "[irrigation]"};

// The soil model with the tables of the pages and the evapotranspiration that it draws from.
std::vector<BlockRef> SoilWith(std::vector<BlockRef> more = {}) {
    std::vector<BlockRef> w = {kLanduse, kSoilTable, kHamon, kSoilModel};
    w.insert(w.end(), more.begin(), more.end());
    return w;
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"SubstanceTransport", {kControl, "[substance_transport]"}, {}, kNone, {}, ""},
        {"SubmodelOff", {kControl, "[snow_model]"}, {}, kNone, {}, ""},
        {"OutputList", {kControl, "[output_list]"}, {}, kNone, {}, ""},
        {"Temperature",
         {kMeteo, "[temperature]"},
         {},
         kNone,
         {{"output/temperature.stat", "\"1\"\t\"2\"\t\"3\"\ttot_average"},
          {"output/temperature.grd", ""},
          {"output/temperature.mit", ""},
          {"output/temperature.min", ""},
          {"output/temperature.max", ""}},
         ""},
        {"PrecipitationCorrection", {kMeteo, "[precipitation_correction]"}, {}, kNone, {}, ""},
        {"RadiationCorrectionOn", {kMeteo, "[radiation_correction]", 1}, {}, kNone, {{"dem.$ex", ""}}, ""},
        {"DailySnow",
         {kSnow, "[snow_model]"},
         {{kMeteo, "[radiation_correction]", 0}},
         kNone,
         {{"output/sout.stat", ""}, {"output/sstore.stat", "", 1.0}, {"output/stotal.grd", ""}},
         ""},
        {"Hamon", {kHamon}, {}, kNone, {{"output/etp.stat", ""}, {"output/etr.stat", ""}}, ""},
        {"Interception",
         {kInterception, "[interception_model]"},
         {kHamon},
         kNone,
         {{"output/ei.stat", ""}, {"output/si.grd", ""}},
         ""},
        {"SoilModel",
         kSoilModel,
         {kLanduse, kSoilTable, kHamon},
         kNone,
         {{"output/qg.stat", "\"1\"\t\"2\"\t\"3\"\ttot_average", 0.1},
          {"output/qb.stat", "", 0.1},
          {"output/sb2.stat", ""},
          {"output/deltagw.grd", ""},
          {"output/storage.ftz", "[unsatzon_model]"}},
         ""},
        {"FlowTimes",
         {kRecipes, "[standard_grids]"},
         SoilWith(),
         kFlowTimes,
         {{"modell.log", "Fliesszeitverteilung:\nTG\t   1\t(  2\tZonen):\t0.667\t0.333\n"}},
         "",
         "Es wurde kein Fliesszeitengrid"},
        {"Multilayer", {kTables, "[multilayer_landuse]"}, {kLanduse}, kMultilayer, {}, ""},
        {"Groundwater", {kGroundwater, "[groundwater_flow]"}, SoilWith(), kAquifer, {{"output/gwhead1.grd", ""}}, ""},
        {"Routing",
         kRoutingModel,
         SoilWith(),
         kNone,
         {{"output/qrouted.stat", "LIN. R-SQUARE"}, {"output/storage.ftz", "[routing_model]"}},
         "",
         "(adjusted to the latter)"},
        {"Reservoir",
         {kRouting, "[abstraction_rule_reservoir_1]"},
         SoilWith({kRoutingModel}),
         kReservoir,
         {{"output/reservoir.txt", ""}},
         ""},
        {"IrrigationTable", kIrrigationTable, SoilWith({kRoutingModel}), kIrrigation, {{"output/irr_sw.stat", ""}}, ""},
        {"Irrigation",
         {kIrrigationPage, "[irrigation]"},
         SoilWith({kRoutingModel, kIrrigationTable}),
         kIrrigation,
         {{"output/irr_gw.stat", ""}, {"output/irr_sw.stat", ""}},
         ""},
        {"Restart",
         {kRecipes, "[model_time]", 0},
         SoilWith({kRoutingModel}),
         kNone,
         {{"output/qg.stat", "1.0000\n2000\t 1\t 3\t24\t"}, {"output/storage.ftz", "[routing_model]"}},
         "",
         "",
         {{{kRecipes, "[model_time]", 1}, {kRecipes, "1       read switch: start state from pass 1"}},
          "unsatzon_model"}},
    };
    return cases;
}

// Sets every section of a block ("[head]" lines start them) into the control file.
void SetSections(ControlFileFixture& f, const std::string& text) {
    std::istringstream in(text);
    std::string line, section, body;
    auto flush = [&] {
        if (!section.empty()) f.Set(section, body);
    };
    while (std::getline(in, line)) {
        if (line.rfind('[', 0) == 0 && line.find(']') != std::string::npos) {
            flush();
            section = line.substr(1, line.find(']') - 1);
            body.clear();
        } else {
            body += line + "\n";
        }
    }
    flush();
}

// The description of a value line: the text behind the value, up to a colon.
std::string Description(const std::string& line) {
    const std::size_t gap = line.find_first_of(" \t");
    const std::size_t text = gap == std::string::npos ? gap : line.find_first_not_of(" \t", gap);
    if (text == std::string::npos) return {};
    const std::size_t colon = line.find(':', text);
    return line.substr(text, colon == std::string::npos ? colon : colon - text);
}

// Puts a value line in place of the line of the section with the same description; false when
// there is not exactly one such line.
bool SetLine(ControlFileFixture& f, const std::string& section, const std::string& line) {
    const std::string* body = f.Body(section);
    if (body == nullptr || Description(line).empty()) return false;
    std::istringstream in(*body);
    std::string l, text;
    int found = 0;
    while (std::getline(in, l)) {
        const bool same = Description(l) == Description(line);
        found += same ? 1 : 0;
        text += (same ? line : l) + "\n";
    }
    f.Set(section, text);
    return found == 1;
}

// The rest of the first line of a text that follows a label, or empty.
std::string After(const std::string& text, const std::string& label) {
    const std::size_t p = text.find(label);
    if (p == std::string::npos) return {};
    const std::size_t from = p + label.size();
    return text.substr(from, text.find('\n', from) - from);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t p = text.find(from);
    if (p == std::string::npos) return text;
    return text.replace(p, from.size(), to);
}

// The subbasin codes of the ten cells of the docs' basin, and a grid of value on its cells.
const std::vector<std::vector<double>> kBasinZones = {{1, 1, 2, -9999}, {1, 3, 2, 2}, {3, 3, 3, -9999}};
std::string BasinGrid(double value) {
    std::vector<std::vector<double>> rows = kBasinZones;
    for (auto& r : rows)
        for (double& v : r)
            if (v != -9999) v = value;
    return ControlFileFixture::AsciiGrid(rows, 0, 0, 1200);
}

// Ten cells of 1.2 km (14.4 km²) in three subbasins, 1 and 2 draining into 3, over three days
// of daily data stamped with hour 24; every submodel off with a time interval of a day.
ControlFileFixture Basin(unsigned extras) {
    ControlFileFixture f;
    f.File("zones.asc", ControlFileFixture::AsciiGrid(kBasinZones, 0, 0, 1200))
        .File("dem.asc", ControlFileFixture::AsciiGrid(
                             {{520, 510, 530, -9999}, {505, 500, 515, 525}, {495, 490, 500, -9999}}, 0, 0, 1200))
        .File("landuse.asc", BasinGrid((extras & kMultilayer) != 0 ? 10 : 1))
        .File("soils.asc", BasinGrid(1))
        .File("slope.asc", BasinGrid(5));
    std::vector<std::string> grids = {"zones.asc zonegrid_soilmodel 0", "landuse.asc landuse 0",
                                      "soils.asc soil_types 0", "slope.asc slope_angle 0"};
    if ((extras & kAquifer) != 0) {
        for (const auto& [name, value] : std::vector<std::pair<std::string, double>>{{"aquifer_thickness_1", 20},
                                                                                     {"gw_k_x_1", 1e-4},
                                                                                     {"gw_k_y_1", 1e-4},
                                                                                     {"gw_storage_coeff_1", 0.1},
                                                                                     {"gw_boundary_fix_h_1", -9999},
                                                                                     {"gw_boundary_fix_q_1", -9999}}) {
            f.File(name + ".asc", BasinGrid(value));
            grids.push_back(name + ".asc " + name + " 0");
        }
    }
    if ((extras & kFlowTimes) != 0)
        f.File("flowtimes.asc",
               ControlFileFixture::AsciiGrid(
                   {{90000, 3600, 3600, -9999}, {3600, 3600, 90000, 90000}, {3600, 3600, 3600, -9999}}, 0, 0, 1200));
    if ((extras & kIrrigation) != 0) {
        f.File("irrigation.asc",
               ControlFileFixture::AsciiGrid({{1, 1, 2, -9999}, {1, 2, 2, 2}, {1, 1, 2, -9999}}, 0, 0, 1200));
        grids.push_back("irrigation.asc irrigation_codes 0");
    }
    std::string standard = std::to_string(grids.size()) + "       number of standard grids\n";
    for (const std::string& g : grids) standard += g + "\n";
    f.Set("standard_grids", standard)
        .Set("variable_grids", "1\nalbedo.grd albedo 0 0.2\n0\n0\n")
        .Set("landuse_table",
             "1\n1 meadow method VariableDayCount {\n RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
             " JulDays = 1, 200, 366;\n Albedo = 0.2 0.2 0.2; rsc = 60 60 60; LAI = 2 2 2; Z0 = 0.05 0.05 0.05;\n"
             " VCF = 0.9 0.9 0.9; RootDepth = 0.4 0.4 0.4; AltDep = 0 0 0;\n}\n")
        .Set("soil_table",
             "1\n1 silt MultipleHorizons {\n layers = 10; thickness = 0.1; ksat = 1e-5;\n"
             " theta_sat = 0.4; theta_res = 0.05; alpha = 2; Par_n = 1.5;\n}\n")
        .Period(24, 1, 1, 2000, 24, 3, 1, 2000)
        .OutputInterval(24, 0, 0, "0")
        .Variables({"temperature", "precipitation"});
    const std::vector<std::string> days = {"2000 1 1 24", "2000 1 2 24", "2000 1 3 24"};
    auto station = [&](const std::vector<std::string>& values) {
        std::vector<std::string> rows;
        for (std::size_t d = 0; d < days.size(); ++d) rows.push_back(days[d] + " " + values[d]);
        return StationFileText({500}, {2400}, {1800}, rows);
    };
    f.File("temperature.txt", station({"-2.0", "1.5", "4.0"}))
        .File("precipitation.txt", station({"12.0", "8.0", "0.5"}))
        .File("observed.txt",
              "observed discharge\n-\n-\nYY MM DD HH q3\n-\n2000 1 1 24 0.5\n2000 1 2 24 0.8\n"
              "2000 1 3 24 0.6\n");
    for (const std::string variable : {"temperature", "precipitation"}) {
        MeteoSection m;
        m.stationline = variable + ".txt";
        m.resultgrid = variable + ".grd";
        f.Set(variable, m.Body());
    }
    for (const std::string& s : ControlFileFixture::SubmodelSections()) f.Submodel(s, 0, "1440");
    return f;
}

std::vector<Block> AllBlocks() {
    std::vector<Block> all;
    for (const std::string& page : Pages()) {
        const std::vector<Block> b = BlocksOf(page);
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

std::string Name(const BlockRef& r) { return r.page + " \"" + r.head + "\" #" + std::to_string(r.ordinal); }

class DocsExample : public ::testing::TestWithParam<Case> {};

TEST_P(DocsExample, Runs) {
    const Case& c = GetParam();
    const std::vector<Block> all = AllBlocks();
    ControlFileFixture f = Basin(c.extras);
    std::vector<BlockRef> used = c.with;
    used.push_back(c.block);
    for (const BlockRef& r : used) {
        const Block* b = Find(all, r);
        ASSERT_NE(b, nullptr) << "no block " << Name(r);
        std::string text = b->text;
        if ((c.extras & kReservoir) != 0 && r.head == kRoutingModel.head)
            text = Replaced(text, "\nOL 1 ", "\nSP 1 (file = output/reservoir.txt V0 = 0 C0 = 0)\nOL 1 ");
        SetSections(f, text);
    }
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "output");
    f.Write(dir.path());
    auto r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(60000);
    ASSERT_EQ(r.exitcode, 0) << Name(c.block) << "\n" << f.Text() << r.output;
    EXPECT_NE(r.output.find("reached end of simulation sucessfully\n"), std::string::npos) << r.output;
    if (!c.then.blocks.empty()) {
        const std::string log = ReadFile(dir.path() / "modell.log");  // each run appends to it
        const std::string ended = After(log, "for all cells at model-end: ");
        ASSERT_FALSE(ended.empty()) << "the first run wrote no soil water at its end";
        for (const BlockRef& ref : c.then.blocks) {
            const Block* b = Find(all, ref);
            ASSERT_NE(b, nullptr) << "no block " << Name(ref);
            if (ShowsSections(*b)) {
                SetSections(f, b->text);
            } else {
                std::istringstream lines(b->text);
                for (std::string line; std::getline(lines, line);)
                    ASSERT_TRUE(SetLine(f, c.then.section, line))
                        << "no single line of [" << c.then.section << "] like \"" << line << "\" of " << Name(ref);
            }
        }
        f.Write(dir.path());
        r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(60000);
        ASSERT_EQ(r.exitcode, 0) << "second run\n" << f.Text() << r.output;
        EXPECT_NE(r.output.find("reached end of simulation sucessfully\n"), std::string::npos) << r.output;
        const std::string second = ReadFile(dir.path() / "modell.log").substr(log.size());
        EXPECT_EQ(After(second, "for all cells at model-start: "), ended) << second;
    }
    if (!c.output.empty()) {
        EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
    }
    if (!c.absent.empty()) {
        EXPECT_EQ(r.output.find(c.absent), std::string::npos) << r.output;
    }
    for (const Shown& s : c.shown) {
        SCOPED_TRACE(s.file);
        ASSERT_TRUE(std::filesystem::exists(dir.path() / s.file)) << r.output;
        const std::string text = ReadFile(dir.path() / s.file);
        if (!s.text.empty()) {
            EXPECT_NE(text.find(s.text), std::string::npos) << text;
        }
        if (s.atleast > 0) {
            EXPECT_GE(SumOfTotals(dir.path() / s.file), s.atleast) << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Docs, DocsExample, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// Every block of the pages that shows control-file sections is run by a case.
TEST(DocsExamples, EveryBlockWithSectionsHasACase) {
    std::vector<BlockRef> covered;
    for (const Case& c : Cases()) {
        covered.push_back(c.block);
        covered.insert(covered.end(), c.with.begin(), c.with.end());
        covered.insert(covered.end(), c.then.blocks.begin(), c.then.blocks.end());
    }
    int count = 0;
    for (const Block& b : AllBlocks()) {
        if (!ShowsSections(b)) continue;
        ++count;
        bool found = false;
        for (const BlockRef& r : covered)
            found = found || (r.page == b.page && r.head == b.head && r.ordinal == b.ordinal);
        EXPECT_TRUE(found) << "no case runs " << Name({b.page, b.head, b.ordinal}) << ":\n" << b.text;
    }
    EXPECT_GE(count, 15);
}

// The water balance of the recipes page over the program's own outputs, with ponds, flow times
// and an aquifer that feeds the rivers: every storage and flux from the file and column the page
// names.

// The basin mean (last column) of the last data row of a statistics file.
double LastTotal(const std::filesystem::path& p) {
    const auto rows = StatRows(p);
    return rows.empty() ? 0 : std::atof(rows.back().back().c_str());
}

// The values of an ASCII grid, in row order.
std::vector<double> AsciiCells(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    for (int k = 0; k < 6 && std::getline(in, line); ++k) {
    }
    std::vector<double> v;
    for (double x = 0; in >> x;) v.push_back(x);
    return v;
}

// The water of the soil model's flow-time queues in the storage content file: per subbasin the
// sums "sx" of the records after the first, of direct flow and interflow, over the first
// record's "RelCellSum"; the subbasins weighted by their shares.
double QueueWater(const std::string& storage, const std::vector<double>& shares) {
    std::istringstream in(storage.substr(storage.rfind("[unsatzon_model]")));
    std::string line;
    double basin = 0;
    std::size_t zone = 0;
    int record = 0;
    double water = 0, weight = 0;
    auto close = [&] {
        if (zone > 0 && weight > 0) basin += shares.at(zone - 1) * water / weight;
    };
    while (std::getline(in, line)) {
        if (line.find("(0=runoff") != std::string::npos && line.rfind("0 ", 0) != 0) break;  // tracers
        if (line.find("(zone ") != std::string::npos && line.find("maxzeit)") != std::string::npos) {
            close();
            zone = std::stoul(line);
            record = 0;
            water = weight = 0;
        } else if (line.find("(zoneFZT_Q") != std::string::npos) {
            const bool qd = line.find("(zoneFZT_QD") != std::string::npos;
            if (qd) ++record;
            std::istringstream f(line);
            double n = 0, sx = 0, code = 0, rel = 0, cells = 0;
            f >> n >> sx >> code >> rel >> cells;
            if (record == 1 && qd) weight = cells;
            if (record >= 2) water += sx;
        }
    }
    close();
    return basin;
}

TEST(DocsExamples, WaterBalanceRecipeClosesWithPondsFlowTimesAndAnAquifer) {
    const std::vector<Block> all = AllBlocks();
    ControlFileFixture f = Basin(kAquifer | kFlowTimes);
    for (const BlockRef& r : SoilWith({{kGroundwater, "[groundwater_flow]"}})) {
        const Block* b = Find(all, r);
        ASSERT_NE(b, nullptr) << "no block " << Name(r);
        SetSections(f, b->text);
    }
    // Heavy rain on a slow soil: the ponds fill and the columns shed direct flow.
    f.File("pond.asc", BasinGrid(0.01))
        .File("rdepth.asc", BasinGrid(1.5))
        .File("rwidth.asc", BasinGrid(5))
        .File("rlinks.asc", ControlFileFixture::AsciiGrid(kBasinZones, 0, 0, 1200))
        .File("kolmation.asc", BasinGrid(1e-4));
    std::string standard = *f.Body("standard_grids");
    const int count = std::atoi(standard.c_str());
    standard = std::to_string(count + 6) + standard.substr(standard.find_first_not_of("0123456789")) +
               "flowtimes.asc flow_times 0\npond.asc max_ponding_storage 0\nrdepth.asc river_depth 0\n"
               "rwidth.asc river_width 0\nrlinks.asc river_links 0\nkolmation.asc kolmation 0\n";
    f.Set("standard_grids", standard);
    const std::string soiltable = *f.Body("soil_table");
    ASSERT_NE(soiltable.find("ksat = 2e-5 5e-6;"), std::string::npos) << soiltable;
    f.Set("soil_table", Replaced(soiltable, "ksat = 2e-5 5e-6;", "ksat = 2e-7 5e-8;"));
    std::string soil = *f.Body("unsatzon_model");
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"0       surface water interaction", "1       surface water interaction"},
             {"0       ponding off", "1       ponding on"},
             {"output/pond.stat 0", "output/pond.stat 2001"},
             {"output/gwin.stat 0", "output/gwin.stat 2001"},
             {"output/gwex.stat 0", "output/gwex.stat 2001"}}) {
        ASSERT_NE(soil.find(from), std::string::npos) << from;
        soil = Replaced(soil, from, to);
    }
    f.Set("unsatzon_model", soil);
    MeteoSection m;
    m.stationline = "precipitation.txt";
    m.resultgrid = "precipitation.grd";
    m.statline = "output/precipitation.stat 2001";
    f.Set("precipitation", m.Body());
    f.File("precipitation.txt",
           StationFileText({500}, {2400}, {1800}, {"2000 1 1 24 60.0", "2000 1 2 24 40.0", "2000 1 3 24 5.0"}));

    TempDir dir;
    const std::filesystem::path d = dir.path();
    std::filesystem::create_directory(d / "output");
    f.Write(d);
    const auto r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, d).Finish(60000);
    ASSERT_EQ(r.exitcode, 0) << f.Text() << r.output;

    const std::filesystem::path o = d / "output";
    const double P = SumOfTotals(o / "precipitation.stat");
    const double ET = SumOfTotals(o / "etr.stat");
    const double Qg = SumOfTotals(o / "qg.stat");
    const double gwin = SumOfTotals(o / "gwin.stat");
    // Qg holds the river exfiltration as its base flow.
    EXPECT_NEAR(SumOfTotals(o / "qb.stat"), SumOfTotals(o / "gwex.stat"), 1e-3);
    EXPECT_GT(SumOfTotals(o / "gwex.stat"), 0.01);

    const std::string log = ReadFile(d / "modell.log");
    const double soilwater =
        (std::atof(After(log, "for all cells at model-end: ").c_str()) - std::atof(After(log, "for all cells at model-start: ").c_str())) *
        1000;
    const double ponds = LastTotal(o / "pond.stat");
    EXPECT_GT(ponds, 0.1);
    // The linear storages: e / (1 - e) times the last outflow.
    const double ed = std::exp(-24.0 / 12), ei = std::exp(-24.0 / 80);
    const double linear = ed / (1 - ed) * LastTotal(o / "qd.stat") + ei / (1 - ei) * LastTotal(o / "qi.stat");
    std::vector<double> shares;
    {
        std::istringstream in(ReadFile(o / "qd.stat"));
        std::string line;
        for (int k = 0; k < 3; ++k) std::getline(in, line);
        std::istringstream fields(line);
        std::string v;
        for (int k = 0; std::getline(fields, v, '\t'); ++k)
            if (k >= 4) shares.push_back(std::atof(v.c_str()));
        shares.pop_back();  // the basin's 1.0000
    }
    const double queues = QueueWater(ReadFile(o / "storage.ftz"), shares);
    EXPECT_GT(queues, 0.05);
    // The aquifer: S (head - water table of the soil column), the table at elevation + distance.
    const std::vector<double> dem = AsciiCells(ReadFile(d / "dem.asc"));
    const std::vector<float> head = GridCells(o / "gwhead1.grd"), table = GridCells(o / "gwstand.grd");
    ASSERT_EQ(head.size(), dem.size());
    ASSERT_EQ(table.size(), dem.size());
    double aquifer = 0;
    int cells = 0;
    for (std::size_t k = 0; k < dem.size(); ++k) {
        if (dem[k] == -9999) continue;
        aquifer += 0.1 * (head[k] - (dem[k] + table[k])) * 1000;
        ++cells;
    }
    aquifer /= cells;

    const double change = soilwater + ponds + linear + queues + aquifer;
    const double residual = P + gwin - ET - Qg - change;
    EXPECT_GT(P, 100);
    EXPECT_NEAR(residual, 0, 1e-4 * P) << "P " << P << " GWIN " << gwin << " ET " << ET << " Qg " << Qg << " soil "
                                       << soilwater << " ponds " << ponds << " linear " << linear << " queues "
                                       << queues << " aquifer " << aquifer;
}

// The README's command for the small example runs in a fresh copy of examples/ beside a build/
// folder that holds the program.
TEST(DocsExamples, ReadmeSmallExampleRunsFromAFreshCopy) {
    const std::vector<Block> blocks = BlocksOf("README.md");
    const Block* command = nullptr;
    for (const Block& b : blocks)
        if (b.text.find("example.cntrl") != std::string::npos) command = &b;
    ASSERT_NE(command, nullptr) << "README.md shows no command for examples/example.cntrl";
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "examples");
    for (const auto& e : std::filesystem::directory_iterator(kSource / "examples"))
        if (e.is_regular_file()) std::filesystem::copy_file(e.path(), dir.path() / "examples" / e.path().filename());
    std::filesystem::create_directory(dir.path() / "build");
    std::filesystem::create_symlink(std::filesystem::absolute(ChildProcess::Binary()),
                                    dir.path() / "build" / "quenorkef");
    const auto r = ChildProcess::Exec({"/bin/sh", "-ec", command->text}, dir.path()).Finish(60000);
    ASSERT_EQ(r.exitcode, 0) << command->text << r.output;
    EXPECT_NE(r.output.find("reached end of simulation sucessfully\n"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "examples" / "output" / "temperature.stat"));
}

// The pages' blocks set into the basin's control file.
void SetBlocks(ControlFileFixture& f, const std::vector<BlockRef>& refs) {
    const std::vector<Block> all = AllBlocks();
    for (const BlockRef& r : refs) {
        const Block* b = Find(all, r);
        if (b == nullptr) {
            ADD_FAILURE() << "no block " << Name(r);
            continue;
        }
        SetSections(f, b->text);
    }
}

// Lines added to [standard_grids], its count raised.
void AddStandardGrids(ControlFileFixture& f, int count, const std::string& lines) {
    std::string standard = *f.Body("standard_grids");
    standard = std::to_string(std::atoi(standard.c_str()) + count) +
               standard.substr(standard.find_first_not_of("0123456789")) + lines;
    f.Set("standard_grids", standard);
}

// The basin run in dir, which must end with 0; its outputs are in dir/output.
void RunBasin(ControlFileFixture& f, const TempDir& dir) {
    std::filesystem::create_directory(dir.path() / "output");
    f.Write(dir.path());
    const auto r = ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish(60000);
    EXPECT_EQ(r.exitcode, 0) << f.Text() << r.output;
}

// The basin mean (last column) of the first data row of a statistics file, or -1.
double FirstTotal(const std::filesystem::path& p) {
    const auto rows = StatRows(p);
    return rows.empty() ? -1 : std::atof(rows.front().back().c_str());
}

// The drainage figures of the soil page: the soil model of the pages on the docs' basin with
// drains at 0.3 m, 10 m apart, with the loam of the tables page or the basin's own silt; the
// basin's QDRAIN and QI of the first day, in mm.
TEST(DocsExamples, DrainageFiguresOfTheSoilPageComeFromItsBasin) {
    const std::string page = ReadFile(kSource / kSoil);
    for (bool tablesoil : {true, false}) {
        ControlFileFixture f = Basin(kNone);
        std::vector<BlockRef> used = SoilWith();
        if (!tablesoil) used.erase(used.begin() + 1);
        SetBlocks(f, used);
        f.File("ddepth.asc", BasinGrid(0.3)).File("ddistance.asc", BasinGrid(10));
        AddStandardGrids(f, 2, "ddepth.asc drainage_depth 0\nddistance.asc drainage_distance 0\n");
        std::string soil = *f.Body("unsatzon_model");
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"0       drainage off", "1       drainage on"}, {"output/qdrain.stat 0", "output/qdrain.stat 2001"}}) {
            ASSERT_NE(soil.find(from), std::string::npos) << from;
            soil = Replaced(soil, from, to);
        }
        f.Set("unsatzon_model", soil);
        TempDir dir;
        RunBasin(f, dir);
        const std::string shown = StringPrintf("QDRAIN of %.2f mm and a QI of %.2f mm",
                                               FirstTotal(dir.path() / "output" / "qdrain.stat"),
                                               FirstTotal(dir.path() / "output" / "qi.stat"));
        EXPECT_NE(page.find(shown), std::string::npos) << shown;
    }
}

// The daily snow example under daily Penman-Monteith with day-night amplitudes of the given
// kelvin: the basin mean of the snow storage at the end of day 1, in mm.
double SnowUnderPenmanMonteith(const std::string& amplitude) {
    ControlFileFixture f = Basin(kNone);
    SetBlocks(f, {{kMeteo, "[radiation_correction]", 0}, kLanduse, kHamon, {kSnow, "[snow_model]"}});
    std::string et = *f.Body("evapotranspiration");
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"2       method: 2 HAMON", "1       method: 1 Penman-Monteith"},
             {"5 5 5 5 5 5 5 5 5 5 5 5 ", amplitude}}) {
        EXPECT_NE(et.find(from), std::string::npos) << from;
        et = Replaced(et, from, to);
    }
    f.Set("evapotranspiration", et);
    f.Variables({"temperature", "precipitation", "vapor_pressure", "wind_speed", "global_radiation"});
    for (const auto& [variable, value] : std::vector<std::pair<std::string, std::string>>{
             {"vapor_pressure", "5.0"}, {"wind_speed", "2.0"}, {"global_radiation", "2000.0"}}) {
        std::vector<std::string> rows;
        for (const char* day : {"2000 1 1 24 ", "2000 1 2 24 ", "2000 1 3 24 "}) rows.push_back(day + value);
        f.File(variable + ".txt", StationFileText({500}, {2400}, {1800}, rows));
        MeteoSection m;
        m.stationline = variable + ".txt";
        m.resultgrid = variable + ".grd";
        f.Set(variable, m.Body());
    }
    TempDir dir;
    RunBasin(f, dir);
    return FirstTotal(dir.path() / "output" / "sstore.stat");
}

TEST(DocsExamples, SnowUnderDailyPenmanMonteithReadsTheShiftedTemperature) {
    const double flat = SnowUnderPenmanMonteith("0 0 0 0 0 0 0 0 0 0 0 0 ");
    const double shifted = SnowUnderPenmanMonteith("10 10 10 10 10 10 10 10 10 10 10 10 ");
    // Day 1's snowfall stays whole at -2 degrees; the day part of the shift melts some of it.
    EXPECT_NEAR(flat, 12.0, 1e-3);
    EXPECT_LT(shifted, flat - 1);
    const std::string shown = StringPrintf("%.3f mm with amplitudes of 0 K\nand %.3f mm with 10 K", flat, shifted);
    EXPECT_NE(ReadFile(kSource / kSnow).find(shown), std::string::npos) << shown;
}

// Sealed cells as the tables page makes them: the basin's land use without vegetation on its own
// soil with ksat 1e-10 m/s, kelsqd 0.01 h; the basin's direct flow of the three days, in mm.
TEST(DocsExamples, SealedCellsOfTheTablesPageComeFromItsBasin) {
    ControlFileFixture f = Basin(kNone);
    SetBlocks(f, {kHamon, kSoilModel});
    f.Set("landuse_table", Replaced(Replaced(*f.Body("landuse_table"), "LAI = 2 2 2;", "LAI = 0 0 0;"),
                                    "VCF = 0.9 0.9 0.9;", "VCF = 0 0 0;"));
    f.Set("soil_table", Replaced(*f.Body("soil_table"), "ksat = 1e-5;", "ksat = 1e-10;"));
    f.Set("unsatzon_model", Replaced(*f.Body("unsatzon_model"), "12      kelsqd in h", "0.01    kelsqd in h"));
    TempDir dir;
    RunBasin(f, dir);
    std::vector<double> qd;
    for (const auto& row : StatRows(dir.path() / "output" / "qd.stat")) qd.push_back(std::atof(row.back().c_str()));
    ASSERT_EQ(qd.size(), 3u);
    const std::string shown = StringPrintf("they gave %.1f, %.1f and %.2f mm of\ndirect flow", qd[0], qd[1], qd[2]);
    EXPECT_NE(ReadFile(kSource / kTables).find(shown), std::string::npos) << shown;
}

}  // namespace
