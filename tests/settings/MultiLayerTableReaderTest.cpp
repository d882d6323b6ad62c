/*
 * Runs the reader of the [multilayer_landuse] section on small control files and compares the
 * table, the error code and the exact log text. Read puts an empty [landuse_table] before the
 * given entries, passes the whole to RunOnControlFile and returns the table, while code and text
 * go into the caller's TableRun. The tests cover a control file without the section, well-formed
 * entries in varied spelling, and inputs that have to stop with a code and a message.
 */
#include "settings/MultiLayerTableReader.h"

#include <gtest/gtest.h>

#include "settings/TableTestSupport.h"

using tabletest::RunOnControlFile;
using tabletest::TableRun;

namespace {

std::vector<multilayerinfo> Read(const std::string& entries, TableRun& run) {
    std::vector<multilayerinfo> table;
    run = RunOnControlFile("[landuse_table]\n0\n[multilayer_landuse]\n" + entries, [&](TestModelObject& o) {
        table = MultiLayerTableReader::ReadMultiLayerLandUseTable(o, 2);
    });
    return table;
}

}  // namespace

TEST(MultiLayerTable, MissingSectionGivesNoTable) {
    // Starts with three elements, so an empty table afterwards can only come from the reader's
    // result.
    std::vector<multilayerinfo> table(3);
    const TableRun run = RunOnControlFile("[landuse_table]\n0\n", [&](TestModelObject& o) {
        table = MultiLayerTableReader::ReadMultiLayerLandUseTable(o, 2);
    });
    EXPECT_EQ(run.error, 0);
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(run.out, "");
}

TEST(MultiLayerTable, Entries) {
    TableRun run;
    // The x among the codes is dropped, which leaves forest with two layers like the others.
    // orchard runs over three lines up to its closing brace.
    const auto t = Read("3 entries\n"
                        "21 forest { Landuse_Layers = 3, x, 5; k_extinct = 0.5; LAI_scale = 4; }\n"
                        "22 orchard { Landuse_Layers = 7 -9999;\n LAI_scale = 10;\n}\n"
                        "23 field { Landuse_Layers = 8 ,9 ; k_extinct = ; }\n",
                        run);
    ASSERT_EQ(run.error, 0) << run.out;
    // Three entries give four rows: row 0 holds the count as its code, and the land uses start at
    // row 1.
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].code, 3);
    EXPECT_EQ(t[1].code, 21);
    EXPECT_EQ(t[1].code_read, 21);
    EXPECT_EQ(t[1].name, "forest");
    EXPECT_EQ(t[1].layercount, 2);
    // Element 0 equals layercount; the codes follow from index 1.
    EXPECT_EQ(t[1].layercodes, (std::vector<int>{2, 3, 5}));
    EXPECT_EQ(t[1].layercodes_read, t[1].layercodes);
    EXPECT_EQ(t[1].k_extinct, 0.5);
    EXPECT_EQ(t[1].LAI_scale, 4.0);
    EXPECT_EQ(t[2].layercodes, (std::vector<int>{2, 7, -9999}));  // codes separated by blanks
    // orchard has no k_extinct and gets the default 0.3, while field names the key without a
    // number and gets 0.
    EXPECT_EQ(t[2].k_extinct, 0.3);
    EXPECT_EQ(t[2].LAI_scale, 10.0);
    EXPECT_EQ(t[3].layercodes, (std::vector<int>{2, 8, 9}));
    EXPECT_EQ(t[3].k_extinct, 0.0);  // a key without a number
}

TEST(MultiLayerTable, Failures) {
    struct Case {
        std::string entries;
        int error;
        std::string out;
    };
    const std::string a = "21 forest { Landuse_Layers = 3, 4, 5; }\n";
    const std::string b = "22 field { Landuse_Layers = 3, 4; }\n";
    // The key must match as a whole, so Landuse_Layers2 does not stand in for Landuse_Layers. An
    // entry without a readable code is reported by its position: 1 for the forest line without a
    // number, 2 for the entry that the file ends before.
    const std::vector<Case> cases = {
        {"2\n" + a + b, 111,
         "ERROR: \nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
         "(here: multilayer-landuse type 22: 2 layers, but multilayer-landuse type 21: 3 layers)\n\n"},
        {"2\n" + a + "22 field {\n Landuse_Layers = 3;\n}\n", 110,
         "multiple landuse table: parameter Landuse_Layers not found 22 field {\n"},
        {"1\n21 forest { Landuse_Layers = x; }\n", 110,
         "multilayer_landuse_table code 21: some parameters couldn't be read\n21 forest { Landuse_Layers = x; }\n"},
        {"1\n21 forest { Landuse_Layers2 = 3; }\n", 110,
         "multilayer_landuse_table code 21: some parameters couldn't be read\n21 forest { Landuse_Layers2 = 3; }\n"},
        {"1\nforest { Landuse_Layers = 3; }\n", 110,
         "multilayer_landuse_table code 1: some parameters couldn't be read\nforest { Landuse_Layers = 3; }\n"},
        {"0\n", 110, "multilayer_landuse_table: [multilayer_landuse] holds no entries\n"},
        {"-2\n", 17, "error in control file, number of entries in [multilayer_landuse] testobjectnot found!\n"},
        {"1\n21 forest { Landuse_Layers = 3;\n", 110,
         "end of control file inside [multilayer_landuse] (entry 1 of 1)\n"
         "multilayer_landuse_table code 21: some parameters couldn't be read\n21 forest { Landuse_Layers = 3;\n"},
        {"2\n" + a, 110,
         "end of control file inside [multilayer_landuse] (entry 2 of 2)\n"
         "multilayer_landuse_table code 2: some parameters couldn't be read\n\n"},
    };
    for (const Case& c : cases) {
        TableRun run;
        Read(c.entries, run);
        EXPECT_EQ(run.error, c.error) << c.entries;
        EXPECT_EQ(run.out, c.out) << c.entries;
    }
}
