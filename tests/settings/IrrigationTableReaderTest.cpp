/*
 * Checks how irrigation settings are read from control-file text and how scheme lines are turned
 * into dated amounts. Read runs the reader on a whole control file through the shared test
 * support, while Expand hands one scheme line straight to the expansion. Failures are thrown as
 * integers, so both helpers give back an error number beside the logged text, with 0 for success.
 * The tests then compare rows, error numbers and messages.
 */
#include "settings/IrrigationTableReader.h"

#include <gtest/gtest.h>

#include <sstream>

#include "settings/TableTestSupport.h"
#include "support/MemoryLimit.h"

using tabletest::RunOnControlFile;
using tabletest::TableRun;
using tabletest::ThrownBy;

namespace {

// Indexed by month number 1 to 12, with entry 0 as filler. February has 28 days, so scheme dates
// are counted in a year of 365 days: 30 days after 14 February is 16 March.
constexpr int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The defaulted comparison is exact for the amount too, which suits amounts taken over as typed.
// Interpolated amounts need a tolerance, so Schemes compares field by field instead.
struct Row {
    long month;
    long day;
    double amount;
    bool operator==(const Row&) const = default;
};

std::vector<Row> RowsOf(const irrigationinfo& r) {
    std::vector<Row> rows;
    // Rows lie at index 1 up to and including tabcnt. With tabcnt 0 the vectors are not touched,
    // so they may be empty.
    for (int k = 1; k <= r.tabcnt; ++k) {
        const std::size_t i = static_cast<std::size_t>(k);
        rows.push_back(Row{r.month[i], r.day[i], r.amount[i]});
    }
    return rows;
}

std::vector<irrigationinfo> Read(const std::string& text, TableRun& run, int& onoff, int tablemode = 2) {
    std::vector<irrigationinfo> table;
    run = RunOnControlFile(text, [&](TestModelObject& o) {
        // When the reader throws, this assignment is skipped and Read returns an empty table; only
        // run.error tells that apart from a table that was read as empty.
        table = IrrigationTableReader::ReadIrrigationTable(o, tablemode, kDays, onoff);
    });
    return table;
}

// Expands one scheme line; returns its rows, or the error number with the messages in out.
std::vector<Row> Expand(const std::string& text, int& error, std::string& out) {
    irrigationinfo r;
    std::ostringstream log;
    error = ThrownBy([&] { IrrigationTableReader::ExpandIrrigationSchemes(r, log, text, 3, kDays); });
    out = log.str();
    // After a failure the rows are dropped even if some had already been added to r.
    return error == 0 ? RowsOf(r) : std::vector<Row>{};
}

std::string HelpText() {
    std::ostringstream log;
    // The expected text comes from the reporter itself, with the same 3 that Expand passes, so the
    // two can be compared as whole strings. ThrownBy catches an error number thrown here, so the
    // log can still be returned.
    ThrownBy([&] { IrrigationTableReader::ReportIrrigationSchemeError(log, 3); });
    return log.str();
}

}  // namespace

TEST(IrrigationTable, SwitchAndTable) {
    TableRun run;
    // Starting from -1 shows that the reader itself stored the 0.
    int onoff = -1;
    auto t = Read("[irrigation]\n0 off\n", run, onoff);
    EXPECT_EQ(run.error, 0) << run.out;
    EXPECT_EQ(onoff, 0);
    EXPECT_TRUE(t.empty());
    t = Read("", run, onoff, 1);  // table mode 1 reads nothing
    EXPECT_EQ(run.error, 0);
    EXPECT_EQ(onoff, 0);

    // Line breaks count as plain separators: entry 13 is spread over three lines. The method, the
    // first number after the name, decides what follows psi_wet: a row count with rows for 1, a
    // scheme line for 2, nothing for 3.
    t = Read("[irrigation]\n1\n[irrigation_table]\n3 entries\n"
             "11 rice 1 2 0.5 2.5 3\n 4 1 10\n 4 15 12.5\n 5 40 8\n"
             "12 garden 2 1 1 2 starting from 6 10 with 8 mm 3 times every 7 days\n"
             "13 field\n 3 1\n 0.8 3.1\n",
             run, onoff);
    ASSERT_EQ(run.error, 0) << run.out;
    EXPECT_EQ(onoff, 1);
    ASSERT_EQ(t.size(), 4u);
    // Element 0 holds the number of entries in its code, so three entries give four elements and
    // the first real one is at index 1.
    EXPECT_EQ(t[0].code, 3);
    EXPECT_EQ(t[1].code, 11);
    EXPECT_EQ(t[1].name, "rice");
    EXPECT_EQ(t[1].method, 1);
    EXPECT_EQ(t[1].origin, 2);
    EXPECT_EQ(t[1].psi_dry, 0.5);
    EXPECT_EQ(t[1].psi_wet, 2.5);
    // Day 40 is kept here, whereas a scheme start of 14 40 is pulled back to 12 31.
    EXPECT_EQ(RowsOf(t[1]), (std::vector<Row>{{4, 1, 10}, {4, 15, 12.5}, {5, 40, 8}}));  // rows as read
    EXPECT_EQ(RowsOf(t[2]), (std::vector<Row>{{6, 10, 8}, {6, 17, 8}, {6, 24, 8}}));
    EXPECT_EQ(t[3].method, 3);
    EXPECT_EQ(t[3].tabcnt, 0);
    EXPECT_TRUE(t[3].month.empty());
    EXPECT_EQ(t[3].psi_wet, 3.1);
}

TEST(IrrigationTable, ReadErrors) {
    struct Case {
        std::string table;
        int error;
        std::string out;
    };
    // The number in the messages is the position in the table, not the code: the broken second
    // entry has code 12 but is reported as 2. Its predecessor uses method 3, which needs no rows,
    // so reading gets that far.
    const std::vector<Case> cases = {
        {"2\n11 rice 3 1 0.5 2.5\n12 garden 1 x\n", 29,
         "for irrigation code 2: code, name, method, origin, psi_dry, psi_wet\ncould not be read correctly\n"},
        {"2\n11 rice 3 1 0.5 2.5\n", 29,
         "for irrigation code 2: code, name, method, origin, psi_dry, psi_wet\ncould not be read correctly\n"},
        {"1\n11 rice 1 1 0.5 2.5 x\n", 29, "for irrigation code 1: tabcnt could not be read correctly\n"},
        {"1\n11 rice 1 1 0.5 2.5 -1\n", 29, "for irrigation code 1: tabcnt could not be read correctly\n"},
        {"1\n11 rice 1 1 0.5 2.5 2\n 4 1 10\n 4 x 10\n", 29,
         "for irrigation code 1 month[2] or day[2] or amount[2] could not be read\n"},
        {"1\n11 rice 1 1 0.5 2.5 2\n 4 1 10\n", 29,
         "for irrigation code 1 month[2] or day[2] or amount[2] could not be read\n"},
        {"-1\n", 17, "error in control file, number of entries in [irrigation_table] testobjectnot found!\n"},
    };
    for (const Case& c : cases) {
        TableRun run;
        int onoff = 0;
        Read("[irrigation]\n1\n[irrigation_table]\n" + c.table, run, onoff);
        EXPECT_EQ(run.error, c.error) << c.table;
        EXPECT_EQ(run.out, c.out) << c.table;
    }
    // Each of the two sections is required: leaving out either one ends with 17.
    TableRun run;
    int onoff = 0;
    Read("[irrigation]\n1\n", run, onoff);
    EXPECT_EQ(run.error, 17);
    Read("[irrigation_table]\n0\n", run, onoff);
    EXPECT_EQ(run.error, 17);
}

TEST(IrrigationTable, Schemes) {
    struct Case {
        std::string text;
        std::vector<Row> rows;
    };
    // Amounts run linearly from start to end: 1 to 31 May in steps of 10 days has three intervals,
    // giving 10, 13.33, 16.67 and 20 mm. No row passes the end date, so 15 April is the last one
    // before 30 April. If only one row fits, it takes the end amount. Start dates outside the
    // calendar are moved to the nearest valid one, and a "times" scheme may run over the new year.
    const std::vector<Case> cases = {
        {"starting from 5 1 with 10 mm to 5 31 with 20 mm every 10 day",
         {{5, 1, 10}, {5, 11, 10 + 10.0 / 3}, {5, 21, 10 + 20.0 / 3}, {5, 31, 20}}},
        {"starting from 4 25 with 5 mm to 5 3 with 5 mm every 4 day", {{4, 25, 5}, {4, 29, 5}, {5, 3, 5}}},
        {"starting from 6 10 with 8 mm 3 times every 7 days", {{6, 10, 8}, {6, 17, 8}, {6, 24, 8}}},
        {"starting from 14 40 with 2 mm 1 times every 7 days", {{12, 31, 2}}},
        {"starting from 3 0 with 2 mm 2 times every 7 days", {{3, 1, 2}, {3, 8, 2}}},
        {"starting from 12 20 with 2 mm 2 times every 14 days", {{12, 20, 2}, {1, 3, 2}}},
        {"starting from 6 10 with 8 mm 2 times every 7 days; starting from 7 1 with 4 mm 2 times every 3 days",
         {{6, 10, 8}, {6, 17, 8}, {7, 1, 4}, {7, 4, 4}}},
        {"starting from 1 15 with 5 mm to 4 30 with 5 mm every 30 day", {{1, 15, 5}, {2, 14, 5}, {3, 16, 5}, {4, 15, 5}}},
        {"starting from 5 1 with 3 mm to 5 1 with 6 mm every 2 day", {{5, 1, 6}}},
        {"starting from 1 31 with 3 mm to 2 28 with 6 mm every 30 day", {{1, 31, 6}}},
        {"starting from 6 10 with 8 mm 2 times every 7 days; starting from 7 1 with 4 mm to 7 5 with 6 mm every 4 day",
         {{6, 10, 8}, {6, 17, 8}, {7, 1, 4}, {7, 5, 6}}},
    };
    for (const Case& c : cases) {
        int error = 0;
        std::string out;
        const std::vector<Row> rows = Expand(c.text, error, out);
        EXPECT_EQ(error, 0) << c.text << "\n" << out;
        // Must stop the test on a mismatch, since the loop below indexes both vectors by the same
        // k.
        ASSERT_EQ(rows.size(), c.rows.size()) << c.text;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            EXPECT_EQ(rows[k].month, c.rows[k].month) << c.text << " row " << k + 1;
            EXPECT_EQ(rows[k].day, c.rows[k].day) << c.text << " row " << k + 1;
            EXPECT_DOUBLE_EQ(rows[k].amount, c.rows[k].amount) << c.text << " row " << k + 1;
        }
    }
}

TEST(IrrigationTable, SchemeErrors) {
    // Besides broken wording, these include steps that jump over a whole month: 31 January plus 30
    // days is 2 March, and the third date of the 45-day scheme would go from 25 July to 8
    // September. An end before the start is refused too.
    const std::vector<std::string> cases = {
        "every 10 days",
        "starting from 5 1 10 mm to 5 31 every 10 day",
        "starting from 5 x with 10 mm to 5 31 with 20 mm every 10 day",
        "starting from 5 1 with x mm to 5 31 with 20 mm every 10 day",
        "starting from 5 1 with 10 mm to 5 31 with x mm every 10 day",
        "starting from 5 1 with 10 mm to 5 31 with 20 mm every x day",
        "starting from 5 1 with 10 mm to 5 31 with 20 mm each 10 day",
        "starting from 5 1 with 10 mm to 5 31 with 20 mm every 0 day",
        "starting from 5 20 with 10 mm to 5 10 with 20 mm every 3 day",
        "starting from 1 31 with 10 mm to 5 31 with 20 mm every 30 day",
        "starting from 6 10 with 8 mm 0 times every 7 days",
        "starting from 6 10 with 8 mm x times every 7 days",
        "starting from 6 10 with 8 mm 3 times every -7 days",
        "starting from 6 10 with 8 mm 3 times each 7 days",
        "starting from 6 10 with 8 mm 3 times every 45 days",
        "starting from 6 10 with 8 mm every 7 days",
    };
    const std::string help = HelpText();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(help.rfind("irrigation description for irrigation type 3 is wrong \nthere are 2 possibilities:\n", 0), 0u);
    EXPECT_NE(help.find(" and they have to be seperated by a semicolon (;)\n"), std::string::npos);
    for (const std::string& text : cases) {
        int error = 0;
        std::string out;
        Expand(text, error, out);
        EXPECT_EQ(error, 29) << text;
        EXPECT_EQ(out, help) << text;
    }
    int error = 0;
    std::string out;
    Expand("starting from 6 to 10 with 8", error, out);  // the keyword before the amount only
    EXPECT_EQ(error, 29);
    EXPECT_EQ(out, help);
    Expand("starting from 6 10 with 8 mm to", error, out);
    EXPECT_EQ(error, 29);
    // Here "times" stands before the amount, and an extra line precedes the help; the last case of
    // the list, with neither keyword, gets the help alone.
    Expand("starting from 6 10 times with 8 mm", error, out);
    EXPECT_EQ(out, "none of the keywords \"to\" or \"times\" could be found!\n" + help);
}

// Steps whose next date cannot be formed and counts beyond the days of a year stop before any
// rows are made, under a memory limit.
TEST(IrrigationTable, SchemeCountsAndStepsAreCheckedBeforeRowsAreMade) {
    // The 366 daily rows exceed the 365 days of kDays by one. The huge step is the largest signed
    // 64-bit value, so adding it to a day number would overflow.
    const std::vector<std::string> cases = {
        "starting from 6 10 with 8 mm 2000000000 times every 1 days",
        "starting from 1 1 with 8 mm 366 times every 1 days",
        "starting from 6 10 with 8 mm 2 times every 9223372036854775807 days",
        "starting from 5 1 with 10 mm to 6 20 with 20 mm every 9223372036854775807 day",
        "starting from 5 1 with 10 mm to 5 20 with 20 mm every 9223372036854775807 day",
    };
    TempDir dir;
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const auto r = UnderMemoryLimit([&] {
            int error = 0;
            std::string out;
            Expand(text, error, out);
            // The verdict travels as an exit code: 29 only if both the error number and the full
            // text match, otherwise 1.
            return error == 29 && out == HelpText() ? 29 : 1;
        });
        EXPECT_EQ(r.exitcode, 29);
    }
    int error = 0;
    std::string out;
    // The largest count still accepted at one-day steps, one row for each day of the year.
    EXPECT_EQ(Expand("starting from 1 1 with 8 mm 365 times every 1 days", error, out).size(), 365u);
    EXPECT_EQ(error, 0) << out;
}
