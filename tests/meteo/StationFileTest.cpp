// Station data files of a meteorological variable: header, start date, buffered rows, the
// missing-value rules, the end of the data and the errors of unreadable files.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/MeteoTestBasin.h"
#include "support/TestModelObject.h"

namespace {

// Two stations 2 km apart on the x axis; rows written against this header hold year, month, day
// and hour, then two values, as in "2000 1 1 1 1 2".
const std::vector<double> kAlt{500, 600};
const std::vector<double> kX{0, 2000};
const std::vector<double> kY{0, 0};

// A variable of method 1 named "temperature" on a station file with the given rows.
struct Station {
    // Members are constructed in this order and destroyed in reverse, so the directory exists
    // before the basin and outlives it.
    TempDir dir;
    MeteoTestBasin basin;
    MeteoSection section;

    // The control file is rendered from section at the moment of this call, so a test has to set
    // nodata or stationline before it calls Write.
    void Write(const std::string& stationtext) {
        MeteoTestBasin::Put("stations.txt", stationtext);
        basin.WriteControlFile(section.Text("temperature"));
    }
    void Write(const std::vector<std::string>& rows) { Write(StationFileText(kAlt, kX, kY, rows)); }
};

// The error number of building a variable and then advancing it the given number of steps.
int RunError(Station& s, int steps) {
    try {
        auto v = s.basin.Make("temperature");
        for (int i = 0; i < steps; ++i) v->AdvanceTimeStep();
    } catch (int e) {
        return e;
    }
    return 0;
}

}  // namespace

TEST(StationFile, StationsAreTheNumbersBehindTheLeadingWords) {
    struct Case {
        const char* name;
        std::string line2;
        int additional;
        int stations;
    };
    std::string many = "a b c d";
    for (int i = 0; i < 1000; ++i) many.append(" ").append(std::to_string(1000 + i));  // a line of about 9000 characters
    const Case cases[] = {
        {"plain", "a b c d 512 630 1080", 0, 3},
        {"one additional column", "a b c d 512 630 1080", 1, 2},
        {"leading blanks", "   \t a b c d 512 630 1080", 0, 3},
        {"stops at a word", "a b c d 512 630 end 1080", 0, 2},
        {"stops at a number with text", "a b c d 512 630m 1080", 0, 1},
        {"a long line", many, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station s;
        if (c.additional > 0) s.section.stationline = "stations.txt AdditionalColumns=" + std::to_string(c.additional);
        std::string coords = "a b c d";
        for (int i = 0; i < c.stations + c.additional; ++i) coords.append(" ").append(std::to_string(i * 10));
        std::string row = "2000 1 1 1";
        // One row width serves all cases: it is enough for the 1000 stations of the long line, and
        // the shorter cases leave the surplus unread.
        for (int i = 0; i < 1000 + c.additional; ++i) row += " 5";
        s.Write("title\n" + c.line2 + "\n" + coords + "\n" + coords + "\nheader\n" + row + "\n");
        auto v = s.basin.Make("temperature");
        EXPECT_EQ(v->GetStationCount(0), c.stations);
        EXPECT_EQ(v->GetAdditionalColumns(0), c.additional);
        EXPECT_NE(s.basin.log.str().find(" (" + std::to_string(c.stations) + ") Stationen \n"), std::string::npos);
    }
}

TEST(StationFile, BufferCapacityFollowsTheStationCount) {
    // The expected capacities agree with 65536 / (n + 9) rounded down: 65536 / 10 = 6553, 65536 /
    // 19 = 3449 and 65536 / 109 = 601. The 313 rows of 200 stations in the refill test fit the
    // same rule.
    for (auto [n, capacity] : {std::pair{1, 6553L}, std::pair{10, 3449L}, std::pair{100, 601L}}) {
        SCOPED_TRACE(n);
        Station s;
        std::vector<double> a(static_cast<std::size_t>(n), 500.0), x(a.size()), y(a.size());
        for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = i * 100.0;
        std::string row = "2000 1 1 1";
        for (int i = 0; i < n; ++i) row += " 1";
        s.Write(StationFileText(a, x, y, {row}));
        EXPECT_EQ(s.basin.Make("temperature")->GetBufferCapacity(0), capacity);
    }
}

// Values outside [-N, N], NaN and infinities are missing; the start row is read as the buffered
// rows are, as floats, so that a run's first step equals the same date inside a longer run.
TEST(StationFile, ValuesOutsideTheNodataRangeAreMissing) {
    Station s;
    s.section.nodata = "9999";
    s.Write(StationFileText({1, 2, 3, 4}, {0, 1, 2, 3}, {0, 0, 0, 0},
                            {"2000 1 1 1 -9999 10000 nan 0.1", "2000 1 1 2 9999 -10000 inf -inf"}));
    auto v = s.basin.Make("temperature");
    // The marker for missing lies one below the valid range, -(9999 + 1), so a measured -9999
    // stays distinguishable from it.
    EXPECT_EQ(v->GetMissingValue(), -10000.0f);
    // Index 0 holds the marker and the stations start at index 1. The bounds themselves are valid,
    // so -9999 is kept while 10000 and nan are replaced. 0.1f is the float widened to double; a
    // plain 0.1 would not compare equal.
    EXPECT_EQ(v->GetStationValues(0), (std::vector<double>{-10000, -9999, -10000, -10000, 0.1f}));
    v->AdvanceTimeStep();
    EXPECT_EQ(v->GetStationValues(0), (std::vector<double>{-10000, 9999, -10000, -10000, -10000}));

    Station t;
    t.section.nodata = "9998";
    t.Write(StationFileText({1}, {0}, {0}, {"2000 1 1 1 -9999"}));
    // With N = 9998 the value -9999 falls outside the range, and the marker moves along to -(9998
    // + 1) = -9999.
    EXPECT_EQ(t.basin.Make("temperature")->GetStationValues(0)[1], -9999.0);
}

TEST(StationFile, TwoDigitYearsAreOfTheTwentiethCentury) {
    Station s;
    // Arguments are hour, day, month, year of the start and then of the end, the reverse of the
    // order in the rows.
    s.basin.Period(23, 31, 12, 1904, 24, 1, 1, 1906);
    // Short and full years are mixed on purpose: 4 has to match the start year 1904, and 5 has to
    // follow the full 1904 as 1905 across the turn of the year.
    s.Write({"4 12 31 23 1 1", "1904 12 31 24 1 1", "5 1 1 1 1 1"});
    auto v = s.basin.Make("temperature");
    EXPECT_EQ(v->GetFileDate(0).year, 1904);
    v->AdvanceTimeStep();
    v->AdvanceTimeStep();
    const Date d = v->GetFileDate(0);
    EXPECT_EQ(d.year, 1905);
    EXPECT_EQ(d.month, 1);
}

// The data end at the end date, at a row dated 0 0 0, or at the end of the file (blank lines
// at its end are no rows).
TEST(StationFile, DataEnd) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        // Hour of 1 January 2000 at which the period ends; 24 lies behind the last row, so in
        // those cases the file itself ends the data.
        long endhour;
        int records;  // records interpolated before the end
    };
    const Case cases[] = {
        {"end date", {"2000 1 1 1 1 2", "2000 1 1 2 1 2", "2000 1 1 3 1 2", "2000 1 1 4 1 2"}, 3, 3},
        {"end marker", {"2000 1 1 1 1 2", "2000 1 1 2 1 2", "0 0 0 0", "2000 1 1 3 1 2"}, 24, 2},
        {"end of file", {"2000 1 1 1 1 2", "2000 1 1 2 1 2"}, 24, 2},
        {"blank lines at the end", {"2000 1 1 1 1 2", "2000 1 1 2 1 2", "", "  ", ""}, 24, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station s;
        s.basin.Period(1, 1, 1, 2000, c.endhour, 1, 1, 2000);
        s.Write(c.rows);
        auto v = s.basin.Make("temperature");
        int records = 0;
        // The bound of 10 exceeds the rows of every case, so a data end that is never reported
        // shows up as a wrong count and not as an endless loop.
        for (int step = 0; step < 10 && !v->IsDataEnd(); ++step) {
            long h, d, m, y;
            v->GetCurrentDate(h, d, m, y);
            v->InterpolateTimeStep(h, d, m, y);
            ++records;
            // The end is noticed when advancing past the last record, not on reaching it; that is
            // why the last row is still interpolated and counted.
            v->AdvanceTimeStep();
        }
        EXPECT_EQ(records, c.records);
    }
}

// Ctrl-C "cancel with next interval": the current record is the last one.
TEST(StationFile, StopAtCurrentDateEndsTheDataAfterThisStep) {
    Station s;
    s.Write({"2000 1 1 1 1 2", "2000 1 1 2 1 2", "2000 1 1 3 1 2"});
    auto v = s.basin.Make("temperature");
    v->AdvanceTimeStep();
    v->StopAtCurrentDate();
    // The request leaves the current record, hour 2, to be processed. The next advance then ends
    // the data although a row for hour 3 exists, and the file date stays at hour 2.
    EXPECT_FALSE(v->IsDataEnd());
    v->AdvanceTimeStep();
    EXPECT_TRUE(v->IsDataEnd());
    EXPECT_EQ(v->GetFileDate(0).hour, 2);
}

TEST(StationFile, UnreadableFilesStopTheStartUpOrTheStep) {
    struct Case {
        const char* name;
        std::string text;  // empty: no file; kFolder: a folder of that name
        int steps;
        int error;
        std::string message;
    };
    // Five header lines without data, so rows appended to it count from 6 in the expected
    // messages.
    const std::string head = StationFileText(kAlt, kX, kY, {});
    const std::string kFolder = "<folder>";
    // Column header and one valid data row for the cases that spell out their own altitude and
    // coordinate lines.
    const std::string row = "h\n2000 1 1 1 1 2\n";
    // Error 49 is a file that can't be opened, 47 an unreadable row and 51 a start date not found.
    // Rows ahead of the start date are checked too: month 13 there gives 47 and is not skipped.
    // Steps is 1 where the bad row follows a good start row, since building the variable succeeds
    // then.
    const Case cases[] = {
        {"no file", "", 0, 49, "reading station description for temperature from stations.txt ...\nerror opening "
                               "stations.txt: No such file or directory\n"},
        {"a folder", kFolder, 0, 49, "reading station description for temperature from stations.txt ...\nerror "
                                     "opening stations.txt: Is a directory\n"},
        {"altitude nan", "t\na b c d 1 nan\na b c d 0 0\na b c d 0 0\n" + row, 0, 47,
         "error reading stations.txt in row 2\n"},
        {"coordinate inf", "t\na b c d 1 2\na b c d 0 inf\na b c d 0 0\n" + row, 0, 47,
         "error reading stations.txt in row 3\n"},
        {"more x than altitudes", "t\na b c d 1 2\na b c d 0 0 5\na b c d 0 0\n" + row, 0, 47,
         "error reading stations.txt in row 3\n"},
        {"fewer y than altitudes", "t\na b c d 1 2\na b c d 0 0\na b c d 0 end\n" + row, 0, 47,
         "error reading stations.txt in row 4\n"},
        {"year beyond 9999", head + "9223372036854775807 6 1 2 1 2\n2000 1 1 1 1 2\n", 0, 47,
         "error reading stations.txt in row 6\n"},
        {"year below 0", head + "-1 6 1 2 1 2\n2000 1 1 1 1 2\n", 0, 47, "error reading stations.txt in row 6\n"},
        {"day 32", head + "2000 1 1 1 1 2\n2000 1 32 2 1 2\n", 1, 47, "error reading stations.txt in row 7\n"},
        {"day below 0", head + "2000 1 -1 1 1 2\n", 0, 47, "error reading stations.txt in row 6\n"},
        {"hour 25", head + "2000 1 1 1 1 2\n2000 1 1 25 1 2\n", 1, 47, "error reading stations.txt in row 7\n"},
        {"hour below 0", head + "2000 1 1 -1 1 2\n2000 1 1 1 1 2\n", 0, 47, "error reading stations.txt in row 6\n"},
        {"start date absent", head + "2000 1 1 2 1 2\n", 0, 51,
         "\nfile stations.txt dosnt contain date 1.1.2000, hour 1(feof)!\n"},
        {"end marker before the start", head + "0 0 0 0\n2000 1 1 1 1 2\n", 0, 51, " dosnt contain date "},
        {"start row value unreadable", head + "2000 1 1 1 1 x2\n", 0, 47, "error reading stations.txt in row 6\n"},
        {"start row too short", head + "2000 1 1 1 1\n", 0, 47, "error reading stations.txt in row 6\n"},
        {"month 13 before the start", head + "2000 13 1 1 1 2\n2000 1 1 1 1 2\n", 0, 47,
         "error reading stations.txt in row 6\n"},
        {"coordinate unreadable", "t\na b c d 1 2\na b c d 0 x\na b c d 0 0\nh\n2000 1 1 1 1 2\n", 0, 47,
         "error reading stations.txt in row 3\n"},
        {"header too short", "t\na b c d 1 2\na b c d 0 0\n", 0, 47, "error reading stations.txt in row 4\n"},
        {"later row too short", head + "2000 1 1 1 1 2\n2000 1 1 2 1\n", 1, 47,
         "error reading stations.txt in row 7\n"},
        {"later row with month 13", head + "2000 1 1 1 1 2\n2000 13 1 2 1 2\n", 1, 47,
         "error reading stations.txt in row 7\n"},
        {"blank line between rows", head + "2000 1 1 1 1 2\n\n2000 1 1 2 1 2\n", 1, 47,
         "error reading stations.txt in row 7\n"},
        {"later row value unreadable", head + "2000 1 1 1 1 2\n2000 1 1 2 1 2,5\n", 1, 47,
         "error reading stations.txt in row 7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station s;
        // The control file is written directly, not through Write, because the station file may
        // have to be absent or a folder.
        s.basin.WriteControlFile(s.section.Text("temperature"));
        if (c.text == kFolder)
            std::filesystem::create_directory("stations.txt");
        else if (!c.text.empty())
            MeteoTestBasin::Put("stations.txt", c.text);
        EXPECT_EQ(RunError(s, c.steps), c.error);
        // The log is searched for a part of its text, so a case may give just the telling piece of
        // a message.
        EXPECT_NE(s.basin.log.str().find(c.message), std::string::npos) << s.basin.log.str();
    }
}

// The rest of a long row is skipped to its end; the next row is read from its start.
TEST(StationFile, LongRowsAreSkippedToTheirEnd) {
    Station s;
    const std::string tail(5000, 'x');
    // The numbers 5 6 7 and the 5000 characters behind them must both be dropped. If skipping
    // stopped early, the next read would begin inside the tail and not at a date.
    s.Write({"2000 1 1 1 1 2 " + tail, "2000 1 1 2 3 4 5 6 7 " + tail, "2000 1 1 3 8 9"});
    auto v = s.basin.Make("temperature");
    v->AdvanceTimeStep();
    EXPECT_EQ(v->GetStationValues(0), (std::vector<double>{-10000, 3, 4}));
    v->AdvanceTimeStep();
    EXPECT_EQ(v->GetStationValues(0), (std::vector<double>{-10000, 8, 9}));
}

// Rows are read in buffers of limited size (313 rows of 200 stations); the file is reopened
// for every refill and read on from where the last refill stopped.
TEST(StationFile, RefillsContinueWhereTheLastOneStopped) {
    Station s;
    s.basin.Period(1, 1, 1, 2000, 24, 31, 12, 2000);
    std::vector<double> a(200, 1.0), x(200), y(200, 0.0);
    for (int i = 0; i < 200; ++i) x[static_cast<std::size_t>(i)] = i;
    std::vector<std::string> rows;
    for (int d = 1; d <= 31; ++d)
        for (int h = 1; h <= 24; ++h) {
            // Station 1 encodes its own date, day 2 hour 3 being 203, so a lost or repeated row at
            // a refill shows as a wrong value.
            std::string r = "2000 1 " + std::to_string(d) + " " + std::to_string(h) + " " + std::to_string(d * 100 + h);
            for (int i = 1; i < 200; ++i) r += " 0";
            rows.push_back(r);
        }
    s.Write(StationFileText(a, x, y, rows));
    auto v = s.basin.Make("temperature");
    ASSERT_EQ(v->GetBufferCapacity(0), 313);
    // Building the variable already reads the first of the 31 x 24 = 744 rows, which leaves 743
    // advances to reach the last one.
    for (int step = 1; step < 744; ++step) {
        v->AdvanceTimeStep();
        // Step counts hours since day 1, hour 1: step 23 is day 1 hour 24, and step 24 is day 2
        // hour 1, value 201.
        const int d = step / 24 + 1, h = step % 24 + 1;
        ASSERT_EQ(v->GetStationValues(0)[1], d * 100 + h) << step;
    }
    EXPECT_FALSE(v->IsDataEnd());
    // The start row is read outside the buffers, so 743 rows remain; two full refills take 626 and
    // the third holds 117.
    EXPECT_EQ(v->GetBufferCapacity(0), 744 - 1 - 2 * 313);  // the last refill shrank the buffer
    v->AdvanceTimeStep();
    EXPECT_TRUE(v->IsDataEnd());
}
