/*
 * Feeds small control file texts through LandUseTableReader and checks three results together: the
 * error code, the printed output and the parsed records. The Read helper puts a [landuse_table]
 * section around the entries, so each test supplies just the count line and the entries. An entry
 * is either one line of fixed columns or a brace block of "key = values;" pairs whose method word
 * sets the numeric method. In the result, element 0 carries the entry count in its code field and
 * the parsed entries start at index 1. Tests on successful entries check run.error before they
 * index into the table.
 */
#include "settings/LandUseTableReader.h"

#include <gtest/gtest.h>

#include <sstream>

#include "settings/TableBlock.h"
#include "settings/TableTestSupport.h"

using tabletest::RunOnControlFile;
using tabletest::TableRun;

namespace {

// Column order after code and name: one Albedo, twelve rsc values, four JulDays, then four values
// each for LAI, Z0, VCF and RootDepth, then RootDist and HReduDry. Tests cut this string by
// searching for its text, so changing a number near the end can move or break those cuts.
const std::string kOneLine =
    "4 meadow 0.2 10 20 30 40 50 60 70 80 90 100 110 120 110 150 250 280 1 2 3 4 0.1 0.2 0.3 0.4 0.5 0.6 0.7 "
    "0.8 0.3 0.4 0.5 0.6 0.7 90 label\n";

// Three sample days with three values per series, mixing commas and blanks as separators.
// FailingBlocks takes substrings starting at "TReduWet" and at "Albedo", so the order of the keys
// matters here even though the parser finds them by name.
const std::string kBlockBody =
    " RootDist = 1.5; TReduWet = 0.9; HReduDry = 3.45;\n"
    " JulDays = 100, 200, 300;\n"
    " Albedo = 0.1 0.2 0.3; rsc = 50 60 70; LAI = 1 2 3; Z0 = 0.1 0.2 0.3;\n"
    " VCF = 0.5 0.6 0.7; RootDepth = 0.2 0.3 0.4; AltDep = 0 0 0;\n";

// The leading [other] section makes the reader search for its own section instead of starting at
// the top. The table is assigned only if the reader returns normally, so after a failure the
// result is an empty vector, and run is replaced on each call.
std::vector<landuseinfo> Read(const std::string& entries, TableRun& run, int tablemode = 2) {
    std::vector<landuseinfo> table;
    run = RunOnControlFile("[other]\n1\n[landuse_table]\n" + entries,
                           [&](TestModelObject& o) { table = LandUseTableReader::ReadLandUseTable(o, tablemode); });
    return table;
}

}  // namespace

TEST(LandUseTable, OneLineEntry) {
    TableRun run;
    const auto t = Read("1 entry\n" + kOneLine, run);
    ASSERT_EQ(run.error, 0) << run.out;
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].code, 1);
    const landuseinfo& r = t[1];
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.name, "meadow");
    EXPECT_EQ(r.method, 1);
    EXPECT_EQ(r.samplecount, 4);
    EXPECT_EQ(r.Albedo, std::vector<float>(5, 0.2f));
    // Twelve monthly values become fourteen: December (120) is repeated in front and January (10)
    // behind, so a value exists on both sides of each month.
    EXPECT_EQ(r.rsc, (std::vector<float>{120, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 10}));
    EXPECT_EQ(r.rs_interception, std::vector<float>(14, 20.0f));
    EXPECT_EQ(r.rs_evaporation, std::vector<float>(14, 200.0f));
    // Element 0 is the last sample moved back by 366 days, 280 - 366 = -86, and the series below
    // repeat their last value at index 0 in the same way. LAI 1 2 3 4 therefore becomes 4 1 2 3 4,
    // and indices stay aligned with JulDays.
    EXPECT_EQ(r.JulDays, (std::vector<int>{280 - 366, 110, 150, 250, 280}));
    EXPECT_EQ(r.effdays, r.JulDays);
    EXPECT_EQ(r.LAI, (std::vector<float>{4, 1, 2, 3, 4}));
    EXPECT_EQ(r.Z0, (std::vector<float>{0.4f, 0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(r.VCF, (std::vector<float>{0.8f, 0.5f, 0.6f, 0.7f, 0.8f}));
    EXPECT_EQ(r.RootDepth, (std::vector<float>{0.6f, 0.3f, 0.4f, 0.5f, 0.6f}));
    // The line has no AltDep column, so these values come from the reader, as do the
    // rs_interception, rs_evaporation and TReduWet values checked here.
    EXPECT_EQ(r.AltDep, (std::vector<float>{0.025f, -0.025f, -0.025f, 0.025f, 0.025f}));
    EXPECT_EQ(r.GetRootDist(), 0.7f);
    EXPECT_EQ(r.GetHReduDry(), 90.0f);
    EXPECT_EQ(r.GetTReduWet(), 0.95f);
    EXPECT_EQ(r.GetLimitReduWet(), 0.0f);
    EXPECT_EQ(r.GetIntercepCap(), -1.0f);
    EXPECT_EQ(r.StressFactorDynPhen, 1.0f);
    EXPECT_TRUE(r.ForcingThreshold.empty());
    EXPECT_EQ(run.out, "");

    // Outside table mode 2 the line ends after the rooting depths.
    const auto old = Read("1\n" + kOneLine.substr(0, kOneLine.find(" 0.7 90")) + "\n", run, 1);
    ASSERT_EQ(run.error, 0) << run.out;
    EXPECT_EQ(old[1].RootDist, 0.0f);
    EXPECT_EQ(old[1].HReduDry, 0.0f);
}

TEST(LandUseTable, ShortOneLineEntryAndBadCounts) {
    TableRun run;
    // Removes HReduDry and the label but keeps RootDist, so in mode 2 exactly one required number
    // is missing. The code 4 was already read and therefore appears in the message.
    const std::string shortline = kOneLine.substr(0, kOneLine.find(" 90 label")) + "\n";
    Read("1\n" + shortline, run);
    EXPECT_EQ(run.error, 29);
    EXPECT_EQ(run.out, "landuse table code 4: some values couldn't be read\n" + shortline);

    // With no code to read from the entry, the message falls back to the entry's position in the
    // table, here 1.
    Read("1\n\n" + kOneLine, run);  // a blank line is an entry of its own
    EXPECT_EQ(run.error, 29);
    EXPECT_EQ(run.out, "landuse table code 1: some values couldn't be read\n\n");

    Read("two entries\n", run);
    EXPECT_EQ(run.error, 17);
    EXPECT_NE(run.out.find("error in control file, number of entries in [landuse_table] testobjectnot found!\n"),
              std::string::npos);
    Read("-1\n", run);
    EXPECT_EQ(run.error, 17);
    EXPECT_EQ(run.out, "error in control file, number of entries in [landuse_table] testobjectnot found!\n");

    // A count of zero is valid and still yields the leading element, whereas a negative or
    // unreadable count fails with 17, as does a control file without the section.
    const auto empty = Read("0 entries\n", run);
    EXPECT_EQ(run.error, 0);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].code, 0);

    run = RunOnControlFile("[soil_table]\n0\n", [](TestModelObject& o) { LandUseTableReader::ReadLandUseTable(o, 2); });
    EXPECT_EQ(run.error, 17);
}

TEST(LandUseTable, BlockWithDefaults) {
    TableRun run;
    // A one-line entry comes first to show that both formats can share a table and that the reader
    // continues correctly at the block after it.
    const auto t = Read("2\n" + kOneLine + "7 forest method VariableDayCount {\n" + kBlockBody + "}\n", run);
    ASSERT_EQ(run.error, 0) << run.out;
    ASSERT_EQ(t.size(), 3u);
    const landuseinfo& r = t[2];
    EXPECT_EQ(r.code, 7);
    EXPECT_EQ(r.name, "forest");
    EXPECT_EQ(r.method, 2);
    EXPECT_EQ(r.samplecount, 3);
    EXPECT_EQ(r.JulDays, (std::vector<int>{-66, 100, 200, 300}));
    EXPECT_EQ(r.Albedo, (std::vector<float>{0.3f, 0.1f, 0.2f, 0.3f}));
    // In a block rsc follows the sample days instead of the months, so it has 3 + 1 values, and
    // the defaults for rs_interception and rs_evaporation take that same length.
    EXPECT_EQ(r.rsc, (std::vector<float>{70, 50, 60, 70}));
    EXPECT_EQ(r.rs_interception, std::vector<float>(4, 20.0f));
    EXPECT_EQ(r.rs_evaporation, std::vector<float>(4, 200.0f));
    EXPECT_EQ(r.RootDist, 1.5f);
    EXPECT_EQ(r.TReduWet, 0.9f);
    EXPECT_EQ(r.HReduDry, 3.45f);
    EXPECT_EQ(r.LimitReduWet, 0.0f);
    EXPECT_EQ(r.IntercepCap, -1.0f);
    // The default differs by format: a block without this key gets -1, while a one-line entry gets
    // 1.
    EXPECT_EQ(r.StressFactorDynPhen, -1.0f);
    EXPECT_EQ(r.startdayoffset, -1);
    EXPECT_FALSE(r.dormant);
    EXPECT_EQ(r.FStar, 0.0f);  // no phenology parameters for this method
    EXPECT_EQ(r.DP1_t1_dorm, 0);

    // Replaces each default from the first half with an explicit value. The optional keys stand
    // before the required ones, with and without blanks around "=", and given lists get the same
    // wrapped first element as the other series.
    const auto given = Read("1\n7 forest method VariableDayCount { IntercepCap=0.4; StressFactorDynPhen = 2; "
                            "LimitReduWet = 0.5; rs_interception = 1 2 3; rs_evaporation = 4,5,6;\n" +
                                kBlockBody + "}\n",
                            run);
    ASSERT_EQ(run.error, 0) << run.out;
    EXPECT_EQ(given[1].IntercepCap, 0.4f);
    EXPECT_EQ(given[1].StressFactorDynPhen, 2.0f);
    EXPECT_EQ(given[1].LimitReduWet, 0.5f);
    EXPECT_EQ(given[1].rs_interception, (std::vector<float>{3, 1, 2, 3}));
    EXPECT_EQ(given[1].rs_evaporation, (std::vector<float>{6, 4, 5, 6}));
}

TEST(LandUseTable, MethodMarkers) {
    TableRun run;
    // The marker stands before the word "method" here and is still recognised. DP2_Offset_1 is
    // left out on purpose: it is optional, so the read succeeds with -3.4 and just prints a
    // notice.
    auto t = Read("1\n3 a DynamicPhenology_2 method {" + kBlockBody +
                      " F* = 300; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 160;\n"
                      " DP2_t0_dorm = 305; DP2_t1_dorm = 45; DP2_T_Bf = 4; DP2_T_Bc = 3.5; DP2_Par_a = 10; "
                      "DP2_Par_b = 0.1; DP2_Offset_2 = 11;\n}\n",
                  run);
    ASSERT_EQ(run.error, 0) << run.out;
    EXPECT_EQ(t[1].method, 4);
    EXPECT_EQ(t[1].FStar, 300.0f);
    EXPECT_EQ(t[1].DP1_t1_dorm, 30);
    EXPECT_EQ(t[1].maxStartJDforDP1, 160);
    EXPECT_EQ(t[1].DP2_t0_dorm, 305);
    EXPECT_EQ(t[1].DP2_T_Bc, 3.5f);
    EXPECT_EQ(t[1].DP2_Offset_1, -3.4f);
    EXPECT_EQ(t[1].DP2_Offset_2, 11.0f);
    EXPECT_EQ(t[1].dynamicsample, -1);
    EXPECT_EQ(run.out, "parameter \"DP2_Offset_1\" not found for land use 3; Using default of -3.4\n");

    // "VariableDayCount" is tested first; without "{" the line is a one-line entry and fails.
    t = Read("1\n3 a DynamicPhenology_2 VariableDayCount method {" + kBlockBody + "}\n", run);
    ASSERT_EQ(run.error, 0) << run.out;
    EXPECT_EQ(t[1].method, 2);
    const std::string noBrace = "3 a method VariableDayCount\n";
    Read("1\n" + noBrace, run);
    EXPECT_EQ(run.error, 29);
    EXPECT_EQ(run.out, "landuse table code 3: some values couldn't be read\n" + noBrace);
}

TEST(LandUseTable, DynamicSampleIndex) {
    struct Case {
        std::string days;
        int index;
    };
    const std::string params =
        " RootDist = 1; TReduWet = 1; HReduDry = 1; F* = 300; DP1_t1_dorm = 30; DP1_T_Bf = 5; "
        "JDReset_TStart = 300; maxStartJDforDP1 = 160;\n";
    // Expected indices count the wrapped element at the front, so the -1 in third place of "1 120
    // -1 30 366" is index 3. A -1 in last place, or another negative day such as -5, gives -1,
    // meaning no dynamic sample.
    for (const Case& c : std::vector<Case>{{"1 120 -1 30 366", 3}, {"1 120 30 -1", -1}, {"-5", -1}}) {
        std::string series;
        // The series must be as long as the day list, otherwise the block would fail for its
        // length before the index could be checked.
        const int n = static_cast<int>(TableBlock::ReadCountedList<int>(c.days).size());
        for (const char* key : {"Albedo", "rsc", "LAI", "Z0", "VCF", "RootDepth", "AltDep"}) {
            series += std::string(" ") + key + " =";
            for (int i = 0; i < n; ++i) series += " 1";
            series += ";";
        }
        TableRun run;
        const auto t = Read("1\n5 grass method DynamicPhenology_1 {\n JulDays = " + c.days + ";\n" + params +
                                series + "\n}\n",
                            run);
        ASSERT_EQ(run.error, 0) << run.out;
        EXPECT_EQ(t[1].method, 3);
        EXPECT_EQ(t[1].dynamicsample, c.index) << c.days;
    }
}

TEST(LandUseTable, FailingBlocks) {
    const std::string dp3 =
        " DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 160; ForcingThreshold = -1 50 80;\n";
    struct Case {
        std::string entry;
        std::string message;  // printed before the entry's failure line
    };
    // The entries cover, in order: missing RootDist, empty JulDays, two values for three days, a
    // non-numeric day, missing F*, a wrong first day, a wrong last day and an entry without a
    // code. Those cut at "Albedo" lose the lines before it, so they add the three scalar keys
    // again to leave the day list as the sole error.
    const std::vector<Case> cases = {
        {"8 a method VariableDayCount {\n" + kBlockBody.substr(kBlockBody.find("TReduWet")) + "}\n", ""},
        {"8 a method VariableDayCount { JulDays = ;" + kBlockBody.substr(kBlockBody.find("Albedo")) +
             " RootDist = 1; TReduWet = 1; HReduDry = 1; }\n",
         ""},
        {"8 a method VariableDayCount {" + kBlockBody + " rs_evaporation = 1 2; }\n", ""},
        {"8 a method VariableDayCount { JulDays = 1 x 3;" + kBlockBody.substr(kBlockBody.find("Albedo")) +
             " RootDist = 1; TReduWet = 1; HReduDry = 1; }\n",
         ""},
        {"8 a method DynamicPhenology_1 {" + kBlockBody + " DP1_t1_dorm = 30; }\n",
         "parameter \"F*\" not found for land use 8\n"},
        {"8 a method DynamicPhenology_3 {" + kBlockBody + dp3 + "}\n",
         "Error in Landuse Table (Code: 8): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and "
         "not 100\n"},
        {"8 a method DynamicPhenology_3 { JulDays = 1 200 365;" + kBlockBody + dp3 + "}\n",
         "Error in Landuse Table (Code: 8): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and "
         "not 365\n"},
        {"a method VariableDayCount {" + kBlockBody + "}\n", ""},
    };
    for (const Case& c : cases) {
        TableRun run;
        Read("1\n" + c.entry, run);
        EXPECT_EQ(run.error, 29) << c.entry;
        // The last entry starts with a letter instead of a code, so its message uses the entry
        // position 1.
        const std::string code = c.entry[0] == '8' ? "8" : "1";
        EXPECT_EQ(run.out, c.message + "landuse table code " + code + ": some values couldn't be read\n" + c.entry);
    }
}

TEST(LandUseTable, UnknownBlockMethod) {
    landuseinfo record;
    std::ostringstream log;
    const std::string entry = "8 a method Static {" + kBlockBody + "}\n";
    // Calls the block parser directly to pass a method name of the test's choosing. An unknown
    // name throws 29 after logging the whole entry text.
    EXPECT_EQ(tabletest::ThrownBy([&] { LandUseTableReader::ParseLandUseBlock(record, log, entry, "Static"); }), 29);
    EXPECT_EQ(log.str(), "landuse table method unknown " + entry);
}

TEST(LandUseTable, DynamicPhenology3Block) {
    TableRun run;
    // The days run from 1 to 366 as this method demands, and F* is absent because it is not
    // required here, unlike for DynamicPhenology_1. ForcingThreshold needs one value per day and
    // is wrapped too, so its last -1 also appears in front.
    const auto t = Read("1\n9 crop method DynamicPhenology_3 {\n JulDays = 1 120 200 366;"
                        " ForcingThreshold = -1 50 80 -1; Albedo = 1 2 3 4; rsc = 1 2 3 4; LAI = 1 2 3 4;"
                        " Z0 = 1 2 3 4; VCF = 1 2 3 4; RootDepth = 1 2 3 4; AltDep = 0 0 0 0;\n"
                        " RootDist = 1; TReduWet = 1; HReduDry = 1; DP1_t1_dorm = 30; DP1_T_Bf = 5;"
                        " JDReset_TStart = 1; maxStartJDforDP1 = 160; }\n",
                        run);
    ASSERT_EQ(run.error, 0) << run.out;
    EXPECT_EQ(t[1].method, 5);
    EXPECT_EQ(t[1].ForcingThreshold, (std::vector<float>{-1, -1, 50, 80, -1}));
    EXPECT_EQ(t[1].DP1_T_Bf, 5.0f);
    EXPECT_EQ(t[1].JDReset_TStart, 1);
}

TEST(LandUseTable, EndOfFile) {
    TableRun run;
    // The count promises two entries but one follows. The second is empty, so its position serves
    // as the code and the echoed entry is a bare line break.
    Read("2\n" + kOneLine, run);
    EXPECT_EQ(run.error, 29);
    EXPECT_EQ(run.out,
              "end of control file inside [landuse_table] (entry 2 of 2)\n"
              "landuse table code 2: some values couldn't be read\n\n");
    // The closing brace is missing, so the reader collects lines until the file ends. The code 6
    // is known by then, and the text gathered so far is echoed in full.
    const std::string open = "6 a method VariableDayCount {\n" + kBlockBody;
    Read("1\n" + open, run);
    EXPECT_EQ(run.error, 29);
    EXPECT_EQ(run.out,
              "end of control file inside [landuse_table] (entry 1 of 1)\n"
              "landuse table code 6: some values couldn't be read\n" +
                  open);
}
