/*
 * Checks a model object from its input to its output: reading sections and values of a control
 * file, date arithmetic, the pool of registered grids, and the files written from them. The output
 * code given at registration decides what a pool entry allocates and which files it produces
 * later. The aggregation tests set an end date, then for each step fill the grid, set the date and
 * update, because sums and file names follow from the date in force at the update. Files use
 * relative names and land in the folder of the TempDir, which has to be created first.
 */
#include "framework/modelobject.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>

#include "framework/StringHelpers.h"
#include "support/TestModelObject.h"

namespace {

// A result of 0 means that no int was thrown, so f must not use 0 as an error code. Exceptions of
// other types pass through and fail the test.
int ThrownBy(const std::function<void()>& f) {
    try {
        f();
    } catch (int e) {
        return e;
    }
    return 0;
}

void WriteText(const std::string& path, const std::string& text) {
    // The unnamed stream is destroyed at the end of the statement, which closes the file before a
    // test opens it for reading. Binary mode keeps each newline as the single character given.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(ModelObjectControlFile, FindSection) {
    TempDir dir;
    // The first line holds [a] in its middle and must not match, because a section name counts
    // only at the start of a line.
    WriteText("ctl", "x [a] not here\n[a]\n1 first\n[b]\n2\n[a]\n3 second\n[last]");
    TestModelObject o(2, 2);
    ASSERT_TRUE(o.OpenControlFile("ctl"));
    std::string buf;
    int v = 0;
    ASSERT_TRUE(o.FindSection("[a]", true));
    o.ReadValue(o.File(), "%d", v, "value for ", buf);
    EXPECT_EQ(v, 1);  // the first of two sections
    EXPECT_TRUE(o.FindSection("[b]", false));
    EXPECT_FALSE(o.FindSection("[c]", false));
    EXPECT_FALSE(o.FindSection("[last]", false));  // a name in the last line without a newline
    // With true as the second argument a missing section is logged and throws 17. The searches
    // with false above failed silently, so the log holds just this one message.
    EXPECT_EQ(ThrownBy([&] { o.FindSection("[c]", true); }), 17);
    EXPECT_EQ(o.out.str(), "error in control file, [c](EOF)not found!\n");
}

TEST(ModelObjectControlFile, ReadValueKeepsTheLabelAndReportsFailures) {
    TempDir dir;
    WriteText("ctl", "[s]\n12.5 cell size\nabc wrong\n7 label\n");
    TestModelObject o(2, 2);
    ASSERT_TRUE(o.OpenControlFile("ctl"));
    o.FindSection("[s]", true);
    std::string buf;
    float f = 0;
    EXPECT_EQ(o.ReadValue(o.File(), "%f", f, "cell size for ", buf), 1);
    EXPECT_EQ(f, 12.5f);
    EXPECT_EQ(buf, " cell size\n");
    int i = 0;
    // The word abc is no integer, so the conversion count in the report is 0. The label and the
    // object's name are joined without a separator in the last message line.
    EXPECT_EQ(ThrownBy([&] { o.ReadValue(o.File(), "%d", i, "flow control parameter for ", buf); }), 17);
    // addresses vary from run to run
    const std::string text = std::regex_replace(o.out.str(), std::regex("0x[0-9a-f]+"), "ADDR");
    EXPECT_EQ(text,
              "--> In .\n"
              " Status of read statement: 0\n"
              "        Format of input read: %d\n"
              "                                  string:  \n"
              "                                    &val: ADDR or direct as var: ADDR\n\n"
              "  Next line in Quenor control file: abc\n\n\n"
              "error in control file, flow control parameter for testobjectnot found!\n");
}

TEST(ModelObjectControlFile, ValuesThatDoNotConvert) {
    struct Case {
        std::string line;
        bool ok;
    };
    // nan, inf and an empty rest of the file are refused, and so is 1e50, a valid number that
    // exceeds the largest float, about 3.4e38. A sign, an exponent and text after the number are
    // allowed.
    const std::vector<Case> cases = {{"nan x\n", false},        {"inf\n", false}, {"1e50\n", false},
                                     {"-3.25e2 label\n", true}, {"", false},      {"+4\n", true}};
    for (const Case& c : cases) {
        TempDir dir;
        WriteText("ctl", "[s]\n" + c.line);
        TestModelObject o(2, 2);
        ASSERT_TRUE(o.OpenControlFile("ctl"));
        o.FindSection("[s]", true);
        std::string buf;
        float f = 0;
        const int e = ThrownBy([&] { o.ReadValue(o.File(), "%f", f, "value ", buf); });
        EXPECT_EQ(e, c.ok ? 0 : 17) << c.line;
    }
    TempDir dir;
    // 99999999999 is above the largest 32-bit int, 2147483647. It must count as not converted,
    // with status 0, rather than be stored as a wrapped number.
    WriteText("ctl", "[s]\n99999999999 x\n");
    TestModelObject o(2, 2);
    ASSERT_TRUE(o.OpenControlFile("ctl"));
    o.FindSection("[s]", true);
    std::string buf;
    int i = 0;
    EXPECT_EQ(ThrownBy([&] { o.ReadValue(o.File(), "%d", i, "value ", buf); }), 17);
    EXPECT_NE(o.out.str().find(" Status of read statement: 0\n"), std::string::npos);
}

TEST(ModelObjectControlFile, ReadTwoValuesAndLongTokens) {
    TempDir dir;
    // A name of 3000 characters must come back whole, so the token length can't be tied to a small
    // fixed buffer.
    const std::string longname(3000, 'n');
    WriteText("ctl", "[s]\n" + longname + " 12 rest\nonly\n");
    TestModelObject o(2, 2);
    ASSERT_TRUE(o.OpenControlFile("ctl"));
    o.FindSection("[s]", true);
    std::string name, buf;
    int code = 0;
    EXPECT_EQ(o.ReadTwoValues(o.File(), "%s%d", name, code, "grid for ", buf), 2);
    EXPECT_EQ(name, longname);
    EXPECT_EQ(code, 12);
    // The line has a name but no number, and one value out of two is already a failure.
    EXPECT_EQ(ThrownBy([&] { o.ReadTwoValues(o.File(), "%s%d", name, code, "grid for ", buf); }), 17);
    EXPECT_EQ(o.out.str(), "error in control file, grid for testobjectnot found!\n");
}

TEST(ModelObject, StringHelpersAndDates) {
    std::string t = "abcdef";
    // The last argument is one less than the number of characters taken: 1 and 2 give the three
    // characters bcd. A negative one leaves the text whole, and a range beyond the end is
    // shortened.
    EXPECT_EQ(cut_substring(t, 1, 2), "bcd");
    t = "abcdef";
    EXPECT_EQ(cut_substring(t, 1, -1), "abcdef");
    t = "abcdef";
    EXPECT_EQ(cut_substring(t, 4, 10), "ef");
    t = "abcdef";
    EXPECT_EQ(cut_substring(t, 6, 1), "");
    EXPECT_EQ(find_substring("grid.asc", "."), 4);
    // 0 stands both for not found and for a match at the very start, so a caller can't tell these
    // two apart.
    EXPECT_EQ(find_substring("grid", "."), 0);
    EXPECT_EQ(find_substring(".grid", "."), 0);

    TestModelObject o(1, 1);
    o.SetEndDate(2000, 1, 1, 24);
    // This equals 2000 * 8928 + 1 * 744 + 1 * 24 + 24, with 12 months of 31 days in each year
    // (8928 hours). Such numbers put dates in order, but their differences aren't elapsed hours;
    // HourCount below serves for that.
    EXPECT_EQ(o.EndDateNumber(), 17856792);
    EXPECT_EQ(modelobject::Interpolate(0, 10, 2, 20, 0.5), 12.5);
    // Both points have the same x, so there is no slope to compute and the first value, 3, is
    // returned.
    EXPECT_EQ(modelobject::Interpolate(1, 3, 1, 20, 7), 3);

    // day, month, year, calendar day
    const struct { long d, m, y; bool ok; } days[] = {
        {29, 2, 2000, true}, {29, 2, 1900, false}, {29, 2, 2004, true}, {31, 4, 2001, false},
        {0, 1, 2001, false}, {31, 12, 2001, true}, {1, 13, 2001, false}, {-9999, -9999, -9999, false},
    };
    for (const auto& c : days)
        EXPECT_EQ(ModelDate::IsCalendarDate(c.d, c.m, c.y), c.ok) << c.d << "." << c.m << "." << c.y;
}

TEST(ModelDate, HourCountsTellTheHoursBetweenTwoDatesOnTheTrueCalendar) {
    // from, to (hour, day, month, year), hours between
    const struct { Date from, to; long hours; } cases[] = {
        {{24, 28, 2, 2000}, {24, 29, 2, 2000}, 24},  {{24, 29, 2, 2000}, {24, 1, 3, 2000}, 24},
        {{24, 28, 2, 1900}, {24, 1, 3, 1900}, 24},   {{24, 28, 2, 2001}, {1, 1, 3, 2001}, 1},
        {{24, 31, 12, 1999}, {1, 1, 1, 2000}, 1},    {{24, 1, 3, 2001}, {0, 2, 3, 2001}, 0},
        {{24, 31, 1, 2001}, {24, 0, 2, 2001}, 0},    {{1, 1, 1, 2000}, {1, 1, 1, 2001}, 366 * 24},
        {{12, 15, 6, 1850}, {12, 15, 6, 2050}, (200L * 365 + 49) * 24},
    };
    // Hour 24 of a day is the same moment as hour 0 of the next, and day 0 of February is 31
    // January. From 1850 to 2050 there are 49 leap days: 50 years divisible by 4, less 1900.
    for (const auto& c : cases)
        EXPECT_EQ(ModelDate::HourCount(c.to) - ModelDate::HourCount(c.from), c.hours)
            << c.from.day << "." << c.from.month << "." << c.from.year << " " << c.from.hour;
}

// The date of the row after a step, dated as the rows are: hours 1..24 without a time shift,
// 0..23 with a shift of an hour.
TEST(ModelDate, HoursLaterKeepsTheHoursOfADay) {
    // from, hours, shift in hours, the date then
    const struct { Date from; long hours; float shift; Date then; } cases[] = {
        {{16, 3, 1, 2000}, 1, 0, {17, 3, 1, 2000}},      {{24, 3, 1, 2000}, 1, 0, {1, 4, 1, 2000}},
        {{24, 28, 2, 2000}, 24, 0, {24, 29, 2, 2000}},   {{24, 28, 2, 2001}, 24, 0, {24, 1, 3, 2001}},
        {{24, 31, 12, 1999}, 1, 0, {1, 1, 1, 2000}},     {{23, 31, 12, 1999}, 1, 1, {0, 1, 1, 2000}},
        {{0, 5, 1, 2000}, 24, 1, {0, 6, 1, 2000}},       {{22, 5, 1, 2000}, 3, 0, {1, 6, 1, 2000}},
    };
    for (const auto& c : cases) {
        // Without a shift, 22 + 3 = 25 becomes hour 1 of the next day while 24 stays on its own
        // day. With a shift of 1, 23 + 1 becomes hour 0 of the next day.
        const Date d = ModelDate::HoursLater(c.from, c.hours, c.shift);
        EXPECT_TRUE(d.hour == c.then.hour && d.day == c.then.day && d.month == c.then.month && d.year == c.then.year)
            << c.from.day << "." << c.from.month << "." << c.from.year << " " << c.from.hour << " + " << c.hours
            << " h: " << d.day << "." << d.month << "." << d.year << " " << d.hour;
    }
}

TEST(ModelObjectGridPool, RegistrationDecodesTheOutputCode) {
    TestModelObject o(3, 3);
    FloatMatrix g = o.matrix(0, 3, 0, 3);
    // The code is read digit by digit: in 312 the last digit 2 is the write mode, the tens digit 1
    // the sum mode, and the hundreds digit 3 asks for both minimum and maximum.
    o.RegisterGrid(2, "a.grd", &g, nullptr, 1, "a", 312);
    const gridinfo& e = o.Pool()[2];
    EXPECT_EQ(e.writemode, 2);
    EXPECT_EQ(e.summode, 1);
    EXPECT_EQ(e.minflag, 1);
    EXPECT_EQ(e.maxflag, 1);
    EXPECT_FALSE(e.sumgrid.empty());
    EXPECT_FALSE(e.mingrid.empty());
    EXPECT_FALSE(e.maxgrid.empty());
    EXPECT_EQ(e.sumfilename, "a.grd");
    EXPECT_EQ(e.nsteps, 0);

    o.RegisterGrid(3, "b.grd", &g, nullptr, 1, "b", 5);
    EXPECT_TRUE(o.Pool()[3].sumgrid.empty());
    // A hundreds digit of 4 asks for neither extreme, so no grids are allocated for them.
    o.RegisterGrid(4, "c.grd", &g, nullptr, 1, "c", 402);
    EXPECT_EQ(o.Pool()[4].minflag + o.Pool()[4].maxflag, 0);
    EXPECT_TRUE(o.Pool()[4].mingrid.empty());

    // Releasing clears the name and the grids but not the modes, so the name tells whether an
    // entry is in use. Grid b is still registered in entry 3, yet FindGrid no longer reaches it.
    o.ReleaseGridinfoEntry(2);
    EXPECT_FALSE(o.Pool()[2].HasName());
    EXPECT_TRUE(o.Pool()[2].sumgrid.empty());
    EXPECT_EQ(o.Pool()[2].summode, 1);  // kept
    EXPECT_EQ(o.FindGrid("b"), 0);       // the freed entry ends the search
}

TEST(ModelObjectGridPool, FullPoolAndIndicesOutsideTheEntries) {
    TestModelObject o(1, 1);
    FloatMatrix g = o.matrix(0, 1, 0, 1);
    for (int k = 2; k <= 499; ++k) o.RegisterGrid(k, "f", &g, nullptr, 1, StringPrintf("g%d", k), 0);
    // A full pool reports 500, an index that RegisterGrid refuses with code 12. The result can
    // thus be passed on unchecked, and a full pool still ends in the proper error.
    EXPECT_EQ(o.Pool().FirstWithoutName(), 500);
    EXPECT_EQ(o.FindGridOrFail("g499"), 499);
    for (int k : {500, 0, -1, 501}) {
        o.out.str("");
        EXPECT_EQ(ThrownBy([&] { o.RegisterGrid(k, "f", &g, nullptr, 1, "x", 0); }), 12);
        EXPECT_EQ(o.out.str(), "no free grid in memory,(max. 500)!\n");
    }
}

TEST(ModelObjectGridPool, Finders) {
    TestModelObject o(1, 1);
    FloatMatrix g = o.matrix(0, 1, 0, 1);
    for (int k = 2; k <= 40; ++k) o.RegisterGrid(k, "f", &g, nullptr, 1, StringPrintf("n%d", k), 0);
    o.RegisterGrid(3, "f", &g, nullptr, 1, "R", 0);
    o.RegisterGrid(40, "f", &g, nullptr, 1, "P", 0);
    o.RegisterGrid(7, "f", &g, nullptr, 1, "seven", 0);
    // The order of the names decides, not the position in the pool: P comes first here and wins
    // with entry 40, although R sits in entry 3. The next call names R before P and gets 3.
    EXPECT_EQ(o.FindGridOfThree("P", "Q", "R"), 40);
    EXPECT_EQ(o.FindGridOfFour("Q", "X", "R", "P"), 3);
    EXPECT_EQ(o.FindGrid("seven"), 7);
    o.Pool()[5].grid = nullptr;  // a name without a grid ends FindGrid's search
    EXPECT_EQ(o.FindGrid("seven"), 0);
    // Unlike FindGrid, this search goes on past an entry that has a name but no grid.
    EXPECT_EQ(o.FindGridOrFail("seven"), 7);

    EXPECT_EQ(ThrownBy([&] { o.FindGridOrFail("rain"); }), 33);
    EXPECT_EQ(o.out.str(),
              "\n---------------- !!! ERROR !!!  --------------------------\n"
              "rain not found in memory,\nThese data are needed within testobject \n"
              "if they are interpolated data, please specify an interpolator for\n"
              "rain in the control file or read it in as a standardfile,\n"
              "-----------------------------------------------------------\n\n");
    o.out.str("");
    EXPECT_EQ(ThrownBy([&] { o.FindGridOfThree("a", "b", "c"); }), 33);
    EXPECT_EQ(o.out.str(),
              "\n---------------- !!! ERROR !!!  ------------------------------------\n"
              "Wether a, b or c \nwhere found in memory,\n"
              "One of these data sets has to be present within testobject \n"
              "If the data are to be interpolated, please specify an interpolatior for\n"
              "a, b or c in the control file,\nor read it as a standard grid \n"
              "-----------------------------------------------------------------------\n\n");
    o.out.str("");
    EXPECT_EQ(ThrownBy([&] { o.FindGridOfFour("a", "b", "c", "d"); }), 33);
    EXPECT_NE(o.out.str().find("Wether a, b, c or d \n"), std::string::npos);
    EXPECT_NE(o.out.str().find("\na, b, c or d in the control file,\n"), std::string::npos);
}

TEST(ModelObjectAggregation, FileNamesStayInTheLastPathComponent) {
    struct Case {
        std::string registered;
        const char* pattern;
        long a, b, c;
        int maxcut;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"grid", "%.*s.sum", 0, 0, 0, -1, "grid.sum"},
        {"../out/x.grd", "%.*s.sum", 0, 0, 0, -1, "../out/x.sum"},
        {"run.v1/tsoil.grd", "%.*s_%02ld%02ld.%03ld", 3, 15, 24, -1, "run.v1/tsoil_0315.024"},
        {"d\\e\\tsoil.grd", "%.*s_%02ld%02ld.%03ld", 3, 15, 24, -1, "d\\e\\tsoil_0315.024"},
        {"out/.hidden", "%.*s.max", 0, 0, 0, -1, "out/.hidden.max"},
        {".temp.grd", "%.*s.sum", 0, 0, 0, -1, ".temp.sum"},
        {"out/.temp.grd", "%.*s.sum", 0, 0, 0, -1, "out/.temp.sum"},
        {"..x.grd", "%.*s.min", 0, 0, 0, -1, "..x.min"},
        {"out/tsoil.grd", "%.*s%02ld%02ld.%03ld", 3, 15, 7, 4, "out/tsoi0315.007"},
        {"a.b.c", "%.*s_%02ld%02ld.%02lds", 5, 1, 31, -1, "a_0501.31s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(modelobject::AggregateFileName(c.registered, c.pattern, c.a, c.b, c.c, c.maxcut), c.expected)
            << c.registered;
}

TEST(ModelObjectAggregation, CodeZeroDoesNothing) {
    TempDir dir;
    TestModelObject o(2, 2);
    FloatMatrix g = o.matrix(0, 2, 0, 2);
    o.RegisterGrid(2, "g.grd", &g, nullptr, 1, "g", 0);
    // The end date equals the current date, so even output due at the end would show up here.
    o.SetEndDate(2005, 1, 1, 1);
    o.SetDate(2005, 1, 1, 1);
    o.UpdateGridinfoAggregates(2);
    EXPECT_EQ(o.Pool()[2].nsteps, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

namespace {

// Header and body of a binary grid file as written.
std::vector<float> ReadFloats(const std::string& path) {
    // Reads raw floats in the machine's byte order until a read fails; a missing file gives an
    // empty vector. The header takes the first 12 floats, so index 12 is the first cell.
    std::ifstream in(path, std::ios::binary);
    std::vector<float> v;
    float x;
    while (in.read(reinterpret_cast<char*>(&x), sizeof x)) v.push_back(x);
    return v;
}

}  // namespace

TEST(ModelObjectAggregation, MonthlySumsOverHourlySteps) {
    TempDir dir;
    TestModelObject o(2, 2);
    o.Zone()[2][2] = -9999;  // one cell outside the zones
    FloatMatrix g = o.matrix(0, 2, 0, 2);
    o.RegisterGrid(2, "out.grd", &g, nullptr, 1, "g", 33);
    o.SetEndDate(2005, 3, 31, 24);
    std::vector<std::string> written;
    for (long m = 1; m <= 3; ++m)
        for (long d = 1; d <= (m == 2 ? 28 : 31); ++d)
            for (long h = 1; h <= 24; ++h) {
                for (int i = 1; i <= 2; ++i)
                    for (int j = 1; j <= 2; ++j) g[i][j] = static_cast<float>(m);
                o.SetDate(2005, m, d, h);
                o.UpdateGridinfoAggregates(2);
            }
    std::vector<std::string> files;
    for (const auto& f : std::filesystem::directory_iterator(dir.path())) files.push_back(f.path().filename());
    // The order of a directory listing is unspecified, so the names are sorted before the
    // comparison.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"out.grd", "out_0501.sum", "out_0502.sum", "out_0503.sum"}));
    const std::vector<float> feb = ReadFloats("out_0502.sum");
    ASSERT_EQ(feb.size(), 12u + 4u);
    // Each hour of February adds 2, over 28 * 24 = 672 hours, which makes 1344. If the 744 from
    // January were not cleared after its file was written, this would be 2088.
    EXPECT_EQ(feb[12], 2.0f * 28 * 24);
    EXPECT_EQ(feb[15], -9999.0f);  // outside the zone grid
    EXPECT_EQ(ReadFloats("out_0501.sum")[12], 31.0f * 24);
    EXPECT_EQ(ReadFloats("out_0503.sum")[13], 3.0f * 31 * 24);
    EXPECT_EQ(feb[6], 3.0f);  // count of valid cells in the header
}

TEST(ModelObjectAggregation, MonthlyMeanEndsOnTheTrueMonthLength) {
    TempDir dir;
    TestModelObject o(1, 2);
    FloatMatrix g = o.matrix(0, 1, 0, 2);
    o.RegisterGrid(2, "m.grd", &g, nullptr, 1, "m", 71);
    // The end date lies after February, so the file for that month must come from the change of
    // month and not from the end of the run.
    o.SetEndDate(2004, 3, 1, 24);
    float total = 0;
    int days = 0;
    for (long d = 1; d <= 29; ++d) {
        g[1][1] = g[1][2] = static_cast<float>(d);
        total += static_cast<float>(d);
        ++days;
        o.SetDate(2004, 2, d, 24);
        o.UpdateGridinfoAggregates(2);
        // In the leap year 2004 nothing may appear on day 28. On day 29 the mean is (1 + ... + 29)
        // / 29 = 435 / 29 = 15, and the count and sums start again from 0.
        EXPECT_EQ(std::filesystem::exists("m_0402.mit"), d == 29) << d;
    }
    EXPECT_FLOAT_EQ(ReadFloats("m_0402.mit")[12], total / days);
    EXPECT_EQ(o.Pool()[2].nsteps, 0);
    EXPECT_EQ(o.Pool()[2].sumgrid[1][1], 0.0);
    EXPECT_TRUE(std::filesystem::exists("m.grd"));  // written every step under its own name
}

TEST(ModelObjectAggregation, MinimumAndMaximumAtTheEnd) {
    TempDir dir;
    TestModelObject o(1, 2);
    FloatMatrix g = o.matrix(0, 1, 0, 2);
    // In code 300 only the hundreds digit is set: the extremes are gathered at every step and
    // written at the end date, hour 3, while the grid itself gets no file.
    o.RegisterGrid(2, "dir.x/t", &g, nullptr, 1, "t", 300);
    o.SetEndDate(2001, 1, 1, 3);
    const float values[3][2] = {{5, -1}, {2, 4}, {7, 0}};
    for (long h = 1; h <= 3; ++h) {
        g[1][1] = values[h - 1][0];
        g[1][2] = values[h - 1][1];
        o.SetDate(2001, 1, 1, h);
        // The folder has to exist before the step that writes into it.
        if (h == 1) std::filesystem::create_directory("dir.x");
        o.UpdateGridinfoAggregates(2);
    }
    EXPECT_FALSE(std::filesystem::exists("dir.x/t"));
    const std::vector<float> mn = ReadFloats("dir.x/t.min");
    const std::vector<float> mx = ReadFloats("dir.x/t.max");
    ASSERT_EQ(mn.size(), 14u);
    EXPECT_EQ(mn[12], 2.0f);
    EXPECT_EQ(mn[13], -1.0f);
    EXPECT_EQ(mx[12], 7.0f);
    EXPECT_EQ(mx[13], 4.0f);
}

TEST(ModelObjectAggregation, StackRefreshAndDatedStackNames) {
    TempDir dir;
    TestModelObject o(1, 2);
    FloatMatrix g = o.matrix(0, 1, 0, 2);
    FloatArray3D s = o.Alloc3DFloat(0, 1, 0, 2, 3);
    s[1][1][1] = 4;
    s[1][2][1] = 6;
    o.RegisterGrid(2, "sub/theta.stk", &g, &s, 3, "theta", 92);
    std::filesystem::create_directory("sub");
    o.SetEndDate(2001, 1, 1, 24);
    o.SetDate(2001, 1, 1, 5);
    // Layer 1 of the stack is copied into the grid before the sums are updated, so g and sumgrid
    // show 4 and 6 although the test never filled g.
    o.WriteGridinfoStack(2);
    EXPECT_EQ(g[1][1], 4.0f);
    EXPECT_EQ(o.Pool()[2].sumgrid[1][2], 6.0);
    EXPECT_TRUE(std::filesystem::exists("sub/thet0101.005"));
    // A layer count of 3 writes the layers 0 to 3, hence four values for each of the two cells.
    EXPECT_EQ(ReadFloats("sub/thet0101.005").size(), 12u + 2u * 4u);
}

namespace {

// Records the grids and stacks written, in order.
class RecordingObject : public TestModelObject {
public:
    using TestModelObject::TestModelObject;
    std::vector<std::string> written;
    // Both overrides note the path and then call the base method, so the files still exist and can
    // be read back.
    void WriteFloatGrid(const std::string& path, FloatMatrix& grid) override {
        written.push_back("grid " + path);
        TestModelObject::WriteFloatGrid(path, grid);
    }
    void WriteStackGrid(const std::string& path, const FloatArray3D& stack, int layers) override {
        written.push_back("stack " + path);
        TestModelObject::WriteStackGrid(path, stack, layers);
    }
};

}  // namespace

// A stack's file is written once, as the stack; dated names keep the grid beside the stack.
TEST(ModelObjectAggregation, AStackFileIsWrittenOnlyAsTheStack) {
    TempDir dir;
    struct Case {
        int code;
        std::vector<std::string> written;
    };
    // Last digits 1, 3 and 4 would give grid and stack the same file name, so only the stack is
    // written. With 2 the names differ, as the stack's stem is cut to four letters, and both files
    // are kept. The date is the end date, so code 303 writes its extremes too, ahead of the stack.
    for (const Case& c : std::vector<Case>{{1, {"stack theta.stk"}},
                                           {3, {"stack theta.stk"}},
                                           {4, {"stack theta.stk"}},
                                           {303, {"grid theta.min", "grid theta.max", "stack theta.stk"}},
                                           {2, {"grid theta_0101.024", "stack thet0101.024"}}}) {
        SCOPED_TRACE(c.code);
        RecordingObject o(1, 2);
        FloatMatrix g = o.matrix(0, 1, 0, 2);
        FloatArray3D s = o.Alloc3DFloat(0, 1, 0, 2, 3);
        o.RegisterGrid(2, "theta.stk", &g, &s, 3, "theta", c.code);
        o.SetEndDate(2001, 1, 1, 24);
        o.SetDate(2001, 1, 1, 24);
        o.WriteGridinfoStack(2);
        EXPECT_EQ(o.written, c.written);
        if (c.code % 10 != 2) {
            EXPECT_EQ(ReadFloats("theta.stk").size(), 12u + 2u * 4u);
        }
    }
}
