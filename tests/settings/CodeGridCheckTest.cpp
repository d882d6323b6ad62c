/*
 * Runs the checks of soil, land use and irrigation grids against small tables and compares three
 * results: the grid, the complete log and the number thrown. A CodeGridCase owns the grid, its
 * zones and the log, and hands them to a check through Grid(). A check that succeeds turns codes
 * into table positions in that same grid, so Values() afterwards shows the outcome. When a code is
 * missing, ThrownBy gives the error number and the grid must still hold its codes. Every case
 * starts from a fresh CodeGridCase, because a second check would take positions for codes.
 */
#include "settings/CodeGridCheck.h"

#include <gtest/gtest.h>

#include <sstream>

#include "settings/TableTestSupport.h"

using tabletest::ThrownBy;

namespace {

const std::string kRule = "-----------------------------------------------------------------------\n";

// A 2 x 3 grid of codes on the test object's geometry; the zone value of cell (2, 3) is nodata.
struct CodeGridCase {
    TestModelObject o{2, 3};
    // Declared after o, since its initialiser uses o. The bounds include index 0, but codes are
    // stored only from row 1 and column 1 on.
    FloatMatrix grid = o.matrix(0, 2, 0, 3);
    std::string file = "codes.asc";
    std::string name = "soil_types";
    std::ostringstream log;

    // Takes six values row by row: values[3] goes to cell (2, 1), and values[5] to the cell
    // outside the zone.
    explicit CodeGridCase(const std::vector<float>& values) {
        for (int i = 1; i <= 2; ++i)
            for (int j = 1; j <= 3; ++j) grid[i][j] = values[static_cast<std::size_t>((i - 1) * 3 + j - 1)];
        o.Zone()[2][3] = -9999;
        // The range of row 2 ends at column 2, so that it agrees with the nodata zone value in
        // column 3.
        o.Rows()[2] = RowRange{1, 2};
    }
    // Built anew at each call, so a name assigned after construction still reaches the messages.
    CodeGridCheck::Grid Grid() { return CodeGridCheck::Grid{grid, file, name, o.Zone(), o.Rows().data(), o.GetGeometry()}; }
    std::vector<float> Values() const {
        std::vector<float> v;
        for (int i = 1; i <= 2; ++i)
            for (int j = 1; j <= 3; ++j) v.push_back(grid[i][j]);
        return v;
    }
};

// Entry 0 carries the number of codes and the entries start at 1: {3, 1, 7} gives the codes 3, 3,
// 1, 7. An empty list leaves just the count entry with 0.
template <class R>
std::vector<R> Table(const std::vector<int>& codes) {
    std::vector<R> t(codes.size() + 1);
    t[0].code = static_cast<int>(codes.size());
    for (std::size_t k = 0; k < codes.size(); ++k) t[k + 1].code = codes[k];
    return t;
}

// Element 0 of the layer codes is their count, so {10, 20} is stored as {2, 10, 20}. The second
// copy, layercodes_read, lets a test tell the codes as read from the replaced ones.
multilayerinfo Layers(int code, const std::vector<int>& layers) {
    multilayerinfo m;
    m.code = code;
    m.layercount = static_cast<int>(layers.size());
    m.layercodes.assign(1, m.layercount);
    m.layercodes.insert(m.layercodes.end(), layers.begin(), layers.end());
    m.layercodes_read = m.layercodes;
    return m;
}

}  // namespace

TEST(CodeGrids, SoilCodesBecomePositions) {
    // The fraction is cut off, so 3.9 counts as code 3 and becomes 1. Each cell is replaced once:
    // the 3 that became 1 must not go on to 2, although code 1 has position 2.
    CodeGridCase c({3, 1, 7, 7, 3.9f, 55});  // 55 lies outside the zone
    CodeGridCheck::CheckSoilCodes(c.log, c.Grid(), Table<soilinfo>({3, 1, 7}));
    EXPECT_EQ(c.Values(), (std::vector<float>{1, 2, 3, 3, 1, 55}));
    EXPECT_EQ(c.log.str(),
              "1.: checking soil type codes\n2.:replacing soil type codes codes.asc\n"
              "3 replaced by 1 ...\n1 replaced by 2 ...\n7 replaced by 3 ...\n");

    // Codes that equal their positions give no "replaced by" lines.
    CodeGridCase same({1, 2, 2, 1, 2.5f, 2});
    CodeGridCheck::CheckSoilCodes(same.log, same.Grid(), Table<soilinfo>({1, 2}));
    EXPECT_EQ(same.Values(), (std::vector<float>{1, 2, 2, 1, 2, 2}));  // 2.5 takes the position of code 2
    EXPECT_EQ(same.log.str(), "1.: checking soil type codes\n2.:replacing soil type codes codes.asc\n");
}

TEST(CodeGrids, MissingCodes) {
    // 4.5 is looked up as 4 but printed as it stands in the grid. The codes before it do have
    // entries, yet they stay too, so the search has to finish before replacing starts.
    CodeGridCase c({3, 1, 7, 4.5f, 3, 55});
    EXPECT_EQ(ThrownBy([&] { CodeGridCheck::CheckSoilCodes(c.log, c.Grid(), Table<soilinfo>({3, 1, 7})); }), 32);
    EXPECT_EQ(c.log.str(), "1.: checking soil type codes\n\n\n" + kRule +
                               "soil type 4.5 in grid codes.asc (soil_types)\nis not present in the control file \n" +
                               kRule + "\n");
    EXPECT_EQ(c.Values(), (std::vector<float>{3, 1, 7, 4.5f, 3, 55}));  // nothing renumbered

    CodeGridCase empty({1, 1, 1, 1, 1, 1});
    EXPECT_EQ(ThrownBy([&] { CodeGridCheck::CheckSoilCodes(empty.log, empty.Grid(), Table<soilinfo>({})); }), 32);

    CodeGridCase land({10, 20, 10, 30, 20, 0});
    land.name = "landuse";
    // With no multilayer table the codes are looked up in the land use table, and a missing one
    // gives 31, not the 32 of the soil check.
    std::vector<multilayerinfo> none;
    EXPECT_EQ(ThrownBy([&] {
                  CodeGridCheck::CheckLandUseCodes(land.log, land.Grid(), Table<landuseinfo>({10, 20}), none);
              }),
              31);
    EXPECT_EQ(land.log.str(), "1.: checking codes in land use grid\n\n\n" + kRule +
                                  "land use 30 in grid codes.asc (landuse)\nis not present in the land use table in "
                                  "the control file \n" +
                                  kRule + "\n");
}

TEST(CodeGrids, IrrigationCodes) {
    CodeGridCase c({0, -1, 12, 11, 0.5f, 99});
    c.name = "irrigation_codes";
    EXPECT_EQ(ThrownBy([&] {
                  CodeGridCheck::CheckIrrigationCodes(c.log, c.Grid(), Table<irrigationinfo>({11, 12}));
              }),
              31);  // 0.5 is checked as code 0
    EXPECT_NE(c.log.str().find("irrigation type 0.5 in grid codes.asc (irrigation_codes)\nis not present in the "
                               "irrigation table in the control file \n"),
              std::string::npos);

    // 0 and -1 need no table entry and stay as they are. The log follows the table, 11 before 12,
    // though 12 comes first in the grid.
    CodeGridCase ok({0, -1, 12, 11, 11, 99});
    CodeGridCheck::CheckIrrigationCodes(ok.log, ok.Grid(), Table<irrigationinfo>({11, 12}));
    EXPECT_EQ(ok.Values(), (std::vector<float>{0, -1, 2, 1, 1, 99}));
    EXPECT_EQ(ok.log.str(),
              "1.: checking codes in irrigation grid\n2.:replacing codes in irrigation grid codes.asc\n"
              "11 replaced by 1 ...\n12 replaced by 2 ...\n");
}

TEST(CodeGrids, MultilayerTable) {
    CodeGridCase c({5, 6, 5, 6, 6, 77});
    c.name = "landuse";
    const auto landuse = Table<landuseinfo>({10, 2, 20});
    std::vector<multilayerinfo> multi(3);
    multi[0].code = 2;
    multi[1] = Layers(5, {10, 20});
    // Code 2 already stands at position 2 and -9999 marks an unused layer, so this entry stays
    // unchanged and adds nothing to the log. The grid code 6 becomes 2, its position in multi, not
    // in landuse.
    multi[2] = Layers(6, {2, -9999});
    CodeGridCheck::CheckLandUseCodes(c.log, c.Grid(), landuse, multi);
    EXPECT_EQ(c.Values(), (std::vector<float>{1, 2, 1, 2, 2, 77}));
    EXPECT_EQ(multi[1].layercodes, (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(multi[1].layercodes_read, (std::vector<int>{2, 10, 20}));
    EXPECT_EQ(multi[2].layercodes, (std::vector<int>{2, 2, -9999}));
    EXPECT_EQ(c.log.str(),
              "1.: checking codes in land use grid\n2.:replacing codes in land use grid codes.asc\n"
              "5 replaced by 1 ...\n6 replaced by 2 ...\n"
              "Code replacement in MultiLayer-Landuse 1: changed Layer-Code #1 from 10 to 1\n"
              "Code replacement in MultiLayer-Landuse 1: changed Layer-Code #2 from 20 to 3\n");

    struct Case {
        std::vector<int> layers;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{-9999, 10},
         "\n\n" + kRule +
             "Error: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid entry (not 9999 or "
             "larger):\nHere, line 2 contains -9999 as first layer code.\n" +
             kRule + "\n"},
        {{10, 30},
         "\n\n" + kRule +
             "Error: not all layer codes from landuse 6 from MultiLayer_Landuse-Table\nare present in the "
             "landuse-table in the control file: Here, code 30 is missing.\n" +
             kRule + "\n"},
    };
    for (const Case& k : cases) {
        CodeGridCase g({5, 6, 5, 6, 6, 77});
        // Both entries are rebuilt for each case, because a check overwrites layer codes with
        // positions.
        multi[1] = Layers(5, {10, 20});
        multi[2] = Layers(6, k.layers);
        EXPECT_EQ(ThrownBy([&] { CodeGridCheck::CheckLandUseCodes(g.log, g.Grid(), landuse, multi); }), 311);
        const std::string out = g.log.str();
        EXPECT_EQ(out.substr(out.size() - k.message.size()), k.message);
    }

    // multi is as the last case left it, and its layer error has the same number 311. Only the
    // text shows that the grid code 7 was reported.
    CodeGridCase missing({5, 7, 5, 6, 6, 77});
    missing.name = "landuse";
    EXPECT_EQ(ThrownBy([&] { CodeGridCheck::CheckLandUseCodes(missing.log, missing.Grid(), landuse, multi); }), 311);
    EXPECT_NE(missing.log.str().find("land use 7 in grid codes.asc (landuse)\nis not present in the "
                                     "multilayer-landuse-table in the control file \n"),
              std::string::npos);
}
