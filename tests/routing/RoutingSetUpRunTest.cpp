// Runs of the program with the routing model on and the soil model off: the set-up builds
// every routing description, writes the channel tables and the headers of its output files,
// and start-up then ends with 43 (no runoff to route).

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "app/ChildProcess.h"
#include "support/RoutingFiles.h"
#include "support/RoutingModelSetUp.h"
#include "support/TestModelObject.h"

namespace {

const char* const kNoRunoff =
    "No valid discharges for discharge routing!\nYou have to run the model including at least precipitation "
    "interpolation and soil model\nif discharges are wished.\n";

// The ten values are storage constants 1 and 1 h, bed width 10 m, flood plain width 50 m, bed
// depth 5 m, Manning values 30 and 20, slope 0.001, length 1000 m and catchment 10 km2, as the
// table header checked below shows. Where a line has already opened its parenthesis, as in "ZL 1
// (= constant 0.5, ", substr(1) drops the first character so that the values continue it.
const std::string kChannel = Channel("1 1 10 50 5 30 20 0.001 1000 10");

// Takes one subbasin code per grid cell. A cell counts as 1 km2, so {1, 2, 3} gives three
// subbasins of 1 km2, and ten cells of code 1 give one subbasin of 10 km2.
ControlFileFixture Basin(const std::vector<double>& codes) { return BasinOfCells(codes); }

// Writes the control file and its companions into the temporary directory before the program
// starts there, so relative names such as observed.txt and wq_table.001 are looked up in that
// directory. The caller owns the directory and must keep it alive while it reads the tables.
ChildProcess::Result RunRouting(const ControlFileFixture& f, const TempDir& dir) {
    f.Write(dir.path());
    return ChildProcess::Exec({ChildProcess::Binary(), "run.cntrl"}, dir.path()).Finish();
}

// One row of a channel table as the algorithm gives it, in double precision.
struct Row {
    // The order follows the printed columns after the row number. ReferenceTable leaves df, vf and
    // share at the zeros they get from value-initialization, which is right as long as the flow
    // stays in the main channel.
    double q_mm, q, Q, dm, df, v, vm, vf, t, delta, share;
};

// Fixed-point iteration for the Manning-Strickler velocity. A guess for v gives the area Q / v,
// then depth and hydraulic radius, and from these a new v. v is both input and result, so the
// caller's value is the first guess. With Q = 10, b = 10, k = 30, s = sqrt(0.001) and v = 1, the
// first pass gives depth 1, P = 12, R = 0.833 and v = 0.84; the change of 0.16 calls for another
// pass.
void Solve(double Q, double b, double& depth, double& R, double& v, double k, double s) {
    for (int it = 0; it < 50; ++it) {
        const double A = v > 0 ? Q / v : 0;
        // Depth and R belong to the velocity from before this pass, so on return they lag the
        // final v by one step. Recomputing them afterwards would shift the depths that are
        // compared with the printed table.
        depth = A / b;
        const double P = 2 * depth + b;
        R = P > 0 ? A / P : 0;
        // s is already the square root of the slope. An R of 0 gives velocity 0 instead of a power
        // of 0, and the next pass then takes the area as 0 rather than dividing by zero.
        const double vnew = R > 0 ? s * k * std::pow(R, 0.66667) : 0;
        const double old = v;
        v = vnew;
        // The tolerance of 0.005 m/s is coarse next to slow flows of about 0.06 m/s, so the result
        // depends on the first guess. The new v is stored before the test, so the last computed
        // value is returned.
        if (std::fabs(old - vnew) <= 0.005) break;
    }
}

// The table of a channel whose main channel never overflows.
std::vector<Row> ReferenceTable(double bm, double ksm, double slope, double length, double area, double qmin,
                                double qmax, int nint, double dt, int subint, double& nsubch) {
    // Rows are indexed from 1 to nint + 1 as in the printed table, and element 0 stays unused. Ten
    // intervals need eleven rows and thus twelve elements.
    std::vector<Row> rows(static_cast<std::size_t>(nint) + 2);
    // The discharges are spaced evenly in the logarithm, which needs qmin above 0 and nint above
    // 0. From 1 to 1000 in 10 intervals the step is 0.69, so q roughly doubles from row to row.
    const double step = std::log(qmax / qmin) / nint;
    // The rows are solved from the largest discharge down, and vm carries the solution of one row
    // into the next as its first guess. Because the iteration stops at a coarse tolerance, another
    // direction or a fresh guess per row could change the last printed digits.
    double vm = 1;
    for (int i = nint + 1; i >= 1; --i) {
        Row& r = rows[static_cast<std::size_t>(i)];
        r.q = std::exp(std::log(qmin) + (i - 1) * step);
        // 1 l/s/km2 is 0.0036 mm per hour, and dt is in minutes. For q = 1 and dt = 1440 this
        // gives 0.0036 * 24 = 0.0864 mm, printed as 0.086.
        r.q_mm = r.q * 0.0036 * dt / 60;
        // l/s/km2 divided by 1000 and multiplied by km2 gives m3/s: q = 1 on 10 km2 is 0.01.
        r.Q = r.q / 1000 * area;
        double R = 0;
        Solve(r.Q, bm, r.dm, R, vm, ksm, std::sqrt(slope));
        r.v = r.vm = vm;
        // Metres divided by m/s give seconds, and 3600 turns them into hours. A row with velocity
        // 0 would give an infinite time here.
        r.t = length / vm / 3600;
    }
    // The channel is split until the travel times per sub-channel at the smallest and largest
    // discharge differ by no more than one time step, dt / 60 hours. With 4.43 h at qmin and a
    // step of 24 h the condition holds at once and one sub-channel is enough.
    nsubch = 1;
    while (rows[1].t / nsubch > rows[static_cast<std::size_t>(nint) + 1].t / nsubch + dt / 60) nsubch += 1;
    for (int i = 1; i <= nint + 1; ++i) {
        Row& r = rows[static_cast<std::size_t>(i)];
        // Travel time of one sub-channel in whole sub-intervals, cut off and not rounded. 4.43 h
        // in steps of 1440 min is 0.18 of a step and becomes 0. This needs the final nsubch, hence
        // the second loop.
        r.delta = std::trunc(r.t / nsubch / dt * 60 * subint);
    }
    return rows;
}

}  // namespace

TEST(RoutingSetUpRun, BuildsEveryDescriptionAndEndsAtTheRunoffLink) {
    TempDir dir;
    RoutingSection s;
    // One outlet with each kind of element: two tributaries, a constant inflow, an abstraction
    // written to a file and a reservoir. The stated area of 1 is deliberately not the 3 km2 that
    // the outlet drains together with subbasins 1 and 2, which brings out the adjustment message.
    s.descriptions = "TG 3 (area = 1, factor = 1)\n"
                     "OL 1 " + kChannel + "\n"
                     "OL 2 " + kChannel + "\n"
                     "ZL 1 (= constant 0.5, " + kChannel.substr(1) + "\n"
                     "AL 1 (= extern abstraction.txt 0.1 0.5 2 m3/s)\n"
                     "SP 1 (file = reservoir.txt V0 = 1000 C0 = 0)\n";
    auto f = Basin({1, 2, 3});
    // The rule starts with its number of points, followed by one pair of volume and outflow per
    // line. The set-up needs this section for SP 1; without it the run ends with 34.
    f.Set("routing_model", s.Body()).Set("abstraction_rule_reservoir_1", "2   points\n0 0\n10000 5\n");
    const auto r = RunRouting(f, dir);
    EXPECT_EQ(r.exitcode, 43);
    // One continuous text, so the order of the messages is checked as well as their wording.
    // Inflows have a count of their own: the total of 2 routing channels covers the tributaries.
    const std::string expected =
        "initializing module routing_model\n"
        "file abfluss, compiled at <build>\n"
        "number inbetween areas (routings)    : 1\n"
        "number tributaries  total      (OL)  : 2\n"
        " - flowing into another at the end   : 2\n"
        " - flowing into another at the start : 0\n"
        "so the total of routingchannels is   : 2\n"
        "number of inflows              (ZL)  : 1\n"
        "number of abstractions         (AL)  : 1\n"
        "number reservoirs              (SP)  : 1\n"
        "routing description 1\n"
        "Basin 3: area in contr.file: 1 <-> zone-grid 3 (adjusted to the latter)\n"
        "error opening observed.txt: No such file or directory\n"
        "Routing will be done without comparison to observed discharge data!\n"
        "end of initialization reached...\n" +
        std::string(kNoRunoff) + "exceptions in ModellApplication::init() caught!\n";
    // The build stamp changes with each compilation and is replaced by a fixed mark before the
    // search.
    EXPECT_NE(WithoutBuildStamps(r.output).find(expected), std::string::npos) << r.output;

    // The stopped start-up leaves no statistics, reservoir or abstraction file (their headers:
    // RoutingProgramRun), but its channel tables: tributary tables by subbasin index, the inflow
    // table behind the subbasins.
    for (const char* name : {"reservoir.txt", "abstraction.txt", "qstat.txt"})
        EXPECT_FALSE(std::filesystem::exists(dir.path() / name)) << name;
    // With three subbasins, tributaries 1 and 2 get tables .001 and .002, and inflow 1 gets 3 + 1
    // = .004.
    for (const char* name : {"wq_table.001", "wq_table.002", "wq_tabZL.004"})
        EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
    EXPECT_EQ(Lines(Slurp(dir.path() / "wq_table.002"))[0],
              "waterlevel-discharge-table for the channel of subbasin 2 to the outlet of subbasin 3");
}

TEST(RoutingSetUpRun, ChannelTableFollowsTheManningStricklerRows) {
    TempDir dir;
    RoutingSection s;
    // The grid of the plain fixture has one subbasin here, so the two inflows write tables .002
    // and .003. AL 2 is of kind intern and needs an intern inflow with the same code, which ZL 2
    // provides; without it the run would end with 44 instead of 43.
    s.descriptions = "TG 1 (area = 4, factor = 1)\n"
                     "ZL 1 (= constant 0.5, " + kChannel.substr(1) + "\n"
                     "ZL 2 (= intern " + Channel("1 1 10 50 5 30 20 0 1000 10").substr(1) + "\n"
                     "AL 2 (= intern 0 1 0 mm)\n";
    auto f = ControlFileFixture().Set("routing_model", s.Body());
    const auto r = RunRouting(f, dir);
    ASSERT_EQ(r.exitcode, 43) << r.output;

    const std::vector<std::string> lines = Lines(Slurp(dir.path() / "wq_tabZL.002"));
    // 23 header lines and one line per row. Ten intervals have eleven end points, which is also
    // the number the header prints beside "intervals for w-q-table".
    ASSERT_EQ(lines.size(), 23u + 11u);
    const std::string block =
        "waterlevel-discharge-table for the channel of inflow 1 to the outlet of subbasin 1\n"
        "input parameters from the control file:\n" +
        std::string(42, '-') +
        "\n"
        "storage constant mean channel [h] :    1.00\n"
        "storage constant flood plain [h]  :    1.00\n"
        "width of the mean channel [m]     :   10.00\n"
        "width of flood plains  [m]        :   50.00\n"
        "depth of mean channel  [m]        :    5.00\n"
        "Manning-coef. mean chan[m^(1/3)/s]:   30.00\n"
        "Manning-ceof. flood pl.[m^(1/3)/s]:   20.00\n"
        "slope angle            [1/1]      :  0.0010\n"
        "channel length         [m]        :  1000.0\n"
        "catchment area         [km^2]     :   10.00\n"
        "min. spec. discharge   [l/s/km^2] :     1.0\n"
        "max. spec. discharge   [l/s/km^2] :  1000.0\n"
        "intervals for w-q-table[-]        :      11\n"
        "sub-intervals (time)   [-]        :       1  \n"
        "number of sub-channels            :       1\n"
        "total number of storage elements  :       2  \n" +
        std::string(79, '-') +
        "\n"
        "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n"
        "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n" +
        std::string(79, '-') + "\n";
    std::string head;
    for (std::size_t i = 0; i < 23; ++i) head += lines[i] + "\n";
    EXPECT_EQ(head, block);
    // The first row is compared as text to fix column widths and decimals; the loop below compares
    // numbers and would not notice a changed layout.
    EXPECT_EQ(lines[23], "  1  0.086    1.0    0.01   0.02  0.00  0.06   0.06   0.00   4.43    0   0.000");

    double nsubch = 0;
    // The arguments repeat the channel of ZL 1, the discharge range and intervals seen in the
    // header, and a time step of one day. At 1000 l/s/km2 the flow is 10 m3/s and about 1.1 m
    // deep, well below the 5 m bed, so the reference without flood plains is valid for all rows.
    const std::vector<Row> ref = ReferenceTable(10, 30, 0.001, 1000, 10, 1, 1000, 10, 1440, 1, nsubch);
    EXPECT_EQ(nsubch, 1);
    // Within one unit of the last printed digit.
    const double unit[] = {0.001, 0.1, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 1, 0.001};
    // Row i stands at index 22 + i, since the header fills indexes 0 to 22.
    for (int i = 1; i <= 11; ++i) {
        SCOPED_TRACE(i);
        std::istringstream in(lines[static_cast<std::size_t>(22 + i)]);
        int k = 0;
        double got[11];
        in >> k;
        for (double& g : got) in >> g;
        // A line with fewer than eleven numbers after the row number leaves the stream failed, and
        // the test stops before it compares unread values.
        ASSERT_TRUE(in) << lines[static_cast<std::size_t>(22 + i)];
        EXPECT_EQ(k, i);
        const Row& w = ref[static_cast<std::size_t>(i)];
        const double want[] = {w.q_mm, w.q, w.Q, w.dm, 0, w.v, w.vm, 0, w.t, w.delta, 0};
        // The factor 1.0001 keeps a difference of exactly one printed unit from failing through
        // binary rounding. The delta column may differ by 1 because a small change in travel time
        // can move the truncated value across a whole number.
        for (int c = 0; c < 11; ++c) EXPECT_NEAR(got[c], want[c], unit[c] * 1.0001) << "column " << c;
    }
    // A slope of 0 takes the default, whose square prints as 0.0010.
    EXPECT_EQ(Lines(Slurp(dir.path() / "wq_tabZL.003"))[10], "slope angle            [1/1]      :  0.0010");
}

TEST(RoutingSetUpRun, ShallowLongChannelOverflowsIntoItsFloodPlains) {
    TempDir dir;
    // A directory in a table's place: the table is reported and skipped.
    std::filesystem::create_directory(dir.path() / "wq_table.001");
    RoutingSection s;
    // An hourly step with four sub-intervals. The bed of ZL 1 is 0.5 m deep and its catchment 100
    // km2, so the flow rises from 0.1 m3/s at qmin to 100 m3/s at qmax, which the bed cannot hold.
    // The length of 50 km makes the travel times differ by more than one step, so the channel must
    // be split.
    s.dt = "60";
    s.line3 = "1 1000 10 4";
    s.descriptions = "TG 2 (area = 2, factor = 1)\n"
                     "OL 1 " + Channel("1 1 10 50 5 30 20 0.001 1000 10") + "\n"
                     "ZL 1 (= constant 1, " + Channel("1 1 10 50 0.5 30 20 0.001 50000 100").substr(1) + "\n";
    auto f = Basin({1, 2}).Set("routing_model", s.Body());
    const auto r = RunRouting(f, dir);
    ASSERT_EQ(r.exitcode, 43) << r.output;
    // The message about the observed file follows directly, so the failed table ended neither the
    // set-up nor the writing of the inflow table read below.
    EXPECT_NE(r.output.find("error opening file wq_table.001: Is a directory (check user rights or disk space)\n"
                            "error opening observed.txt: No such file or directory\n"),
              std::string::npos)
        << r.output;

    const std::vector<std::string> lines = Lines(Slurp(dir.path() / "wq_tabZL.003"));
    ASSERT_EQ(lines.size(), 34u);
    std::vector<double> t(12), share(12);
    for (int i = 1; i <= 11; ++i) {
        std::istringstream in(lines[static_cast<std::size_t>(22 + i)]);
        // Here the row number is read as element 0, so travel time is element 9 and the last
        // column element 11, one place further than in the comparison of the previous test.
        double v[12];
        for (double& x : v) in >> x;
        t[static_cast<std::size_t>(i)] = v[9];
        share[static_cast<std::size_t>(i)] = v[11];
    }
    // The last column is 0 while the bed holds the flow and grows with discharge once the flood
    // plains take part.
    EXPECT_EQ(share[1], 0);
    EXPECT_GT(share[10], 0);
    EXPECT_GT(share[11], share[10]);
    // Same splitting rule as in ReferenceTable, with dt / 60 = 1 h, but applied to the printed
    // travel times, so no second solver for flood plains is needed.
    int n = 1;
    while (t[1] / n > t[11] / n + 1) ++n;
    // The number is right-aligned in a field of seven characters, so the padding shrinks by one
    // for each digit.
    EXPECT_EQ(lines[17], "number of sub-channels            : " + std::string(7 - std::to_string(n).size(), ' ') +
                             std::to_string(n));
}

TEST(RoutingSetUpRun, AreaCheck) {
    // Two equal zones, areas as in the control file (the header of the routed discharge:
    // RoutingProgramRun).
    {
        TempDir dir;
        RoutingSection s;
        // The area compared is that of the outlet with its tributary: 1 + 1 = 2 km2. It agrees
        // with the control file, so no "Basin " message may appear.
        s.descriptions = "TG 1 (area = 2, factor = 1)\nOL 2 " + kChannel + "\n";
        auto f = Basin({1, 2}).Set("routing_model", s.Body());
        const auto r = RunRouting(f, dir);
        ASSERT_EQ(r.exitcode, 43) << r.output;
        EXPECT_EQ(r.output.find("Basin "), std::string::npos);
    }
    // One zone of 10 km2 against the area of the control file.
    struct Case {
        const char* area;
        const char* message;
    };
    // The cases enclose the tolerance: a difference of 0.001 on 10 km2 is reported and one of
    // 0.0005 is not. A null message means that no adjustment may be printed.
    const Case cases[] = {
        {"12", "Basin 1: area in contr.file: 12 <-> zone-grid 10 (adjusted to the latter)\n"},
        {"10.001", "Basin 1: area in contr.file: 10.001 <-> zone-grid 10 (adjusted to the latter)\n"},
        {"10.0005", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.area);
        TempDir dir;
        RoutingSection s;
        s.descriptions = std::string("TG 1 (area = ") + c.area + ", factor = 1)\n";
        auto f = Basin(std::vector<double>(10, 1)).Set("routing_model", s.Body());
        const auto r = RunRouting(f, dir);
        ASSERT_EQ(r.exitcode, 43) << r.output;
        if (c.message != nullptr)
            EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        else
            EXPECT_EQ(r.output.find("Basin "), std::string::npos) << r.output;
    }
}

TEST(RoutingSetUpRun, MissingObservedFileLeavesFlowControl2Running) {
    TempDir dir;
    RoutingSection s;
    s.flowcontrol = 2;
    // The first line gives the number of pairs, and each following line a subbasin code and its
    // column in observed.txt. The file is not written here, so the pair cannot be checked against
    // its columns and the run goes on without the comparison.
    s.pairs = "1       column descriptors\n1 1\n";
    s.descriptions = "TG 1 (area = 4, factor = 1)\n";
    const auto r = RunRouting(ControlFileFixture().Set("routing_model", s.Body()), dir);
    EXPECT_EQ(r.exitcode, 43);
    EXPECT_NE(r.output.find("error opening observed.txt: No such file or directory\nRouting will be done without comparison to observed "
                            "discharge data!\nend of initialization reached...\n"),
              std::string::npos)
        << r.output;
}

namespace {

// A control file that stops the set-up: the error number and a message it prints.
struct BadCase {
    // Shown by SCOPED_TRACE when a check fails, since all cases of a test share the same
    // assertions.
    const char* name;
    int error;
    // Searched for anywhere in the output, so a distinctive fragment is enough.
    std::string message;
    RoutingSection section;
    // Files beside the control file; an empty name stands for the rule section of reservoir 1.
    std::vector<std::pair<std::string, std::string>> files;
};

// A section with one outlet of three subbasins, changed by the case.
template <class Change>
RoutingSection Outlet(Change change) {
    // Starts from a section that agrees with the three-cell grid, so the change is the one reason
    // for the stop. A case that appends to descriptions adds elements to outlet 3; one that
    // assigns replaces the outlet.
    RoutingSection s;
    s.descriptions = "TG 3 (area = 3, factor = 1)\n";
    change(s);
    return s;
}

// Runs each case in a directory of its own, so files left by one case cannot affect the next. Exit
// code and message are both checked because many cases share a code. The checks do not abort, so
// one failing case does not hide the others.
void ExpectFailures(const std::vector<BadCase>& cases) {
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto f = Basin({1, 2, 3}).Set("routing_model", c.section.Body());
        for (const auto& file : c.files) {
            if (file.first.empty())
                f.Set("abstraction_rule_reservoir_1", file.second);
            else
                f.File(file.first, file.second);
        }
        const auto r = RunRouting(f, dir);
        EXPECT_EQ(r.exitcode, c.error);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

const std::string kLine3 =
    "values for min/max specific discharge and/or discharge and time interval splitting   \nnot found in "
    "control file\n";

}  // namespace

TEST(RoutingSetUpRun, BadSectionValuesStopWith17) {
    // Five header lines and one data row. The first four numbers are the date and hour, which
    // leaves two data columns; the pair "2 3" then asks for a third.
    const std::string observed2 = "h1\nh2\nh3\nYY MM DD HH c1 c2\nh5\n2000 1 1 1 1 2\n";
    // line3 holds qmin, qmax, the number of table intervals and the number of sub-intervals, in
    // this order. The logarithmic spacing needs 0 < qmin < qmax, and both counts must be at least
    // 1, so 0.5 intervals is refused.
    ExpectFailures({
        {"line 3 unreadable", 17, kLine3, Outlet([](RoutingSection& s) { s.line3 = "1 1000 x 1"; }), {}},
        {"qmin 0", 17, kLine3, Outlet([](RoutingSection& s) { s.line3 = "0 1000 10 1"; }), {}},
        {"qmax not above qmin", 17, kLine3, Outlet([](RoutingSection& s) { s.line3 = "10 10 10 1"; }), {}},
        {"no interval", 17, kLine3, Outlet([](RoutingSection& s) { s.line3 = "1 1000 0.5 1"; }), {}},
        {"no sub-interval", 17, kLine3, Outlet([](RoutingSection& s) { s.line3 = "1 1000 10 0"; }), {}},
        {"pair code", 17, "error reading a subbasin index for column indexing in routing model\n",
         Outlet([](RoutingSection& s) { s.pairs = "1   pairs\n7 1\n"; }), {}},
        {"pair code negative", 17, "error reading a subbasin index for column indexing in routing model\n",
         Outlet([](RoutingSection& s) { s.pairs = "1   pairs\n-1 1\n"; }), {}},
        {"pair column", 17, "error reading a column number for column indexing in routing model\n",
         Outlet([](RoutingSection& s) { s.pairs = "1   pairs\n1 -1\n"; }), {}},
        {"pair column beyond the file", 17, "column 3 for subbasin 2 is beyond the 2 columns of observed.txt\n",
         Outlet([](RoutingSection& s) { s.pairs = "2   pairs\n1 2\n2 3\n"; }), {{"observed.txt", observed2}}},
        {"statistic code", 17, "error in control file, name of the Qstatfiles for routing_modelnot found!\n",
         Outlet([](RoutingSection& s) { s.qstat = "qstat.txt"; }), {}},
    });
}

TEST(RoutingSetUpRun, BadDescriptionListsStopWith35To40) {
    // The same message comes with 35 when the file ends before a description was read and with 38
    // when it ends after one. A last line without its newline is reported like an overlong one,
    // with 40.
    ExpectFailures({
        {"end after the offset", 35, "error reading a routing description from control file! (eof reached).\n",
         Outlet([](RoutingSection& s) { s.descriptions = s.end = ""; }), {}},
        {"end after a description", 38, "error reading a routing description from control file! (eof reached).\n",
         Outlet([](RoutingSection& s) { s.end = ""; }), {}},
        {"blank line before the descriptions", 35, "no routing description found: the line after the R-square",
         Outlet([](RoutingSection& s) { s.rsq += "\n"; }), {}},
        {"element line without its TG line", 35, "no routing description found",
         Outlet([](RoutingSection& s) { s.descriptions = "OL 1 (kh = 1)\n"; }), {}},
        {"two column descriptors on one line", 38, "found 0 of 1 routing descriptions 9 lines after [routing_model]",
         Outlet([](RoutingSection& s) { s.pairs = "2   pairs\n1 1 2 2\n"; }), {}},
        {"last line without its end", 40, "string is too long (max. 1200 chars):\nend",
         Outlet([](RoutingSection& s) { s.end = "end"; }), {}},
        {"long line", 40, "string is too long (max. 1200 chars):\nTG 3",
         Outlet([](RoutingSection& s) {
             // The description has 27 characters, so 1180 blanks make 1207, just above the limit
             // of 1200. The visible content is valid, so length alone causes the stop.
             s.descriptions = "TG 3 (area = 3, factor = 1)" + std::string(1180, ' ') + "\n";
         }),
         {}},
        {"reservoir without file", 35, "for reservoir 1: no \"file =\" found!\n",
         Outlet([](RoutingSection& s) { s.descriptions += "SP 1 (V0 = 1 C0 = 0)\n"; }), {}},
        {"reservoir without V0", 35, "for reservoir 1: no \"V0 =\" found!\n",
         Outlet([](RoutingSection& s) { s.descriptions += "SP 1 (file = sp.txt C0 = 0)\n"; }), {}},
        {"reservoir without C0", 35, "for reservoir 1: no \"C0 =\" found!\n",
         Outlet([](RoutingSection& s) { s.descriptions += "SP 1 (file = sp.txt V0 = 1)\n"; }), {}},
    });
}

TEST(RoutingSetUpRun, BadCodesStopWith41To44) {
    const std::string ch = kChannel;
    const std::string zl = ch.substr(1);
    // The code tells which list is at fault: 41 for subbasins and tributaries, 42 for inflows, 44
    // for abstractions. 43 is missing because it is the end of a successful set-up. Members of a
    // SUMTRIB line obey the same rules as single tributaries.
    ExpectFailures({
        {"unknown outlet", 41, "there is no subbasin with code 7\n",
         Outlet([](RoutingSection& s) { s.descriptions = "TG 7 (area = 3, factor = 1)\n"; }), {}},
        {"area factor", 41, "the area factor of subbasin 3 must be above 0\n",
         Outlet([](RoutingSection& s) { s.descriptions = "TG 3 (area = 3, factor = 0)\n"; }), {}},
        {"unknown tributary", 41, "there cant be a tributary with code 7 for no subbasin (according to zones)\n",
         Outlet([&](RoutingSection& s) { s.descriptions += "OL 7 " + ch + "\n"; }), {}},
        {"negative tributary", 41, "there cant be a tributary with code -1 for no subbasin (according to zones)\n",
         Outlet([&](RoutingSection& s) { s.descriptions += "OL -1 " + ch + "\n"; }), {}},
        {"unknown member", 41, "there cant be a tributary with code 9 for no subbasin (according to zones)\n",
         Outlet([&](RoutingSection& s) { s.descriptions += "SUMTRIB 1 & 9 " + ch + "\n"; }), {}},
        {"tributary equal to its outlet", 41, "subbasin 3: code of tributary 1 (3) is equal to subbasin code!\n",
         Outlet([&](RoutingSection& s) { s.descriptions += "OL 3 " + ch + "\n"; }), {}},
        {"member equal to its outlet", 41, "subbasin 3: code of tributary 1 (3) is equal to subbasin code!\n",
         Outlet([&](RoutingSection& s) { s.descriptions += "SUMTRIB 1 & 3 " + ch + "\n"; }), {}},
        {"tributary of two channels", 41, "subbasin 1 is a tributary of more than one channel\n",
         Outlet([&](RoutingSection& s) { s.descriptions += "OL 1 " + ch + "\nSUMTRIB 2 & 1 " + ch + "\n"; }), {}},
        {"outlet of two descriptions", 41, "subbasin 3 is the outlet of more than one routing description\n",
         Outlet([](RoutingSection& s) { s.descriptions += s.descriptions; }), {}},
        {"routed back into itself", 41, "the routing descriptions route subbasin 1 back into itself\n",
         Outlet([&](RoutingSection& s) {
             // Each outlet is the other's tributary. Taken alone both descriptions are valid; the
             // ring shows up when they are followed together.
             s.descriptions =
                 "TG 1 (area = 1, factor = 1)\nOL 2 " + ch + "\nTG 2 (area = 1, factor = 1)\nOL 1 " + ch + "\n";
         }),
         {}},
        {"inflow code above the count", 42,
         "there is/are only 1 inflow(s) for the entire basin,\n but the codes ranges from 1..2! in routing_model\n",
         Outlet([&](RoutingSection& s) { s.descriptions += "ZL 2 (= intern " + zl + "\n"; }), {}},
        {"inflow code 0", 42,
         "there is/are only 1 inflow(s) for the entire basin,\n but the codes ranges from 1..0! in routing_model\n",
         Outlet([&](RoutingSection& s) { s.descriptions += "ZL 0 (= intern " + zl + "\n"; }), {}},
        {"inflow code twice", 42, "inflow code 1 is used more than once\n",
         Outlet([&](RoutingSection& s) { s.descriptions += "ZL 1 (= intern " + zl + "\nZL 1 (= intern " + zl + "\n"; }),
         {}},
        {"inflow mode", 42, "the modus \"pumped\" is not supported for inflow 1\n",
         Outlet([&](RoutingSection& s) { s.descriptions += "ZL 1 (= pumped " + zl + "\n"; }), {}},
        {"inflow column", 42, "the column 4 of inflow 1 must be 5 or more\n",
         Outlet([&](RoutingSection& s) { s.descriptions += "ZL 1 (= extern inflow.txt 1 4 " + zl + "\n"; }), {}},
        {"abstraction mode", 44, "the modus \"later\" is not supported for abstraction 1\n",
         Outlet([](RoutingSection& s) { s.descriptions += "AL 1 (= later 0 1 0 mm)\n"; }), {}},
        {"intern abstraction without inflow", 44,
         "there is no intern inflow with code 1 for the abstraction at subbasin 3\n",
         Outlet([](RoutingSection& s) { s.descriptions += "AL 1 (= intern 0 1 0 mm)\n"; }), {}},
    });
}

TEST(RoutingSetUpRun, BadFilesAndRulesStopWith34To39) {
    const std::string inflow = "inflow.txt";
    // The two numbers after the file name are the first data row and the column to read. Row 2
    // skips the heading line, and column 5 is the first one behind year, month, day and hour.
    const std::string zl = "ZL 1 (= extern inflow.txt 2 5 " + kChannel.substr(1) + "\n";
    auto withInflow = [&](const std::string& text) {
        // The lambda may capture text by reference because Outlet calls it before returning; the
        // section keeps its own string.
        return Outlet([&](RoutingSection& s) { s.descriptions += text; });
    };
    // Adds a valid reservoir line, so the outcome depends on the rule section, which a case
    // supplies under the empty file name or leaves out to get 34.
    auto withReservoir = [](RoutingSection& s) { s.descriptions += "SP 1 (file = sp.txt V0 = 1 C0 = 0)\n"; };
    // Two kinds of overflow are told apart in the rules. Volumes from -1e308 to 1e308 are finite,
    // but their difference of 2e308 exceeds a double, so no slope can be formed. An outflow of
    // 1e39 fits a double but not a float, whose largest value is about 3.4e38.
    ExpectFailures({
        {"rule section missing", 34, "Abschnitt [abstraction_rule_reservoir_1] nicht gefunden in Steuerdatei\n",
         Outlet(withReservoir), {}},
        {"reservoir file", 37, "error opening nodir/sp.txt for reservoir 1: No such file or directory\n",
         Outlet([](RoutingSection& s) { s.descriptions += "SP 1 (file = nodir/sp.txt V0 = 1 C0 = 0)\n"; }), {}},
        {"abstraction file", 37, "error opening nodir/al.txt for abstraction 1: No such file or directory\n",
         Outlet([](RoutingSection& s) { s.descriptions += "AL 1 (= extern nodir/al.txt 0 1 0 mm)\n"; }), {}},
        {"inflow file missing", 37, "error opening inflow.txt for inflow 1: No such file or directory\n", withInflow(zl), {}},
        {"inflow file shorter than its first row", 38,
         "error searching in inflow.txt for row 5\nactual reached row: 3\n",
         withInflow("ZL 1 (= extern inflow.txt 5 5 " + kChannel.substr(1) + "\n"), {{inflow, "head\n2000 1 1 1 1\n"}}},
        {"inflow without the start date", 38, "starting date 1.1.2000, 1. h in inflow.txt not found\n", withInflow(zl),
         {{inflow, "head\n1999 1 1 1 1\n"}}},
        {"inflow row too short", 38, "error reading from inflow.txt (searching starting date)\n", withInflow(zl),
         {{inflow, "head\n2000 1 1 1\n2000 1 1 2 1\n"}}},
        {"inflow ends with the start date", 39, "error reading from inflow.txt (47)\n", withInflow(zl),
         {{inflow, "head\n2000 1 1 1 1"}}},
        {"rule without points", 38, "reservoir rule for reservoir 1 in subcatchment 3 needs at least one point\n",
         Outlet(withReservoir), {{"", "0   points\n"}}},
        {"rule volumes", 38, "the volumes of the reservoir rule for reservoir 1 in subcatchment 3 must increase\n",
         Outlet(withReservoir), {{"", "2   points\n10 0\n10 1\n"}}},
        {"rule count", 38, "unexpected end end of control file encountered reading \nreservoir rule for reservoir 1",
         Outlet(withReservoir), {{"", "two   points\n"}}},
        {"rule short", 38, "unexpected end end of control file encountered reading \nreservoir rule for reservoir 1",
         Outlet(withReservoir), {{"", "3   points\n0 0\n10 1\n"}}},
        {"rule slope not finite", 38,
         "the points 1 and 2 of the reservoir rule for reservoir 1 in subcatchment 3 give no finite slope\n",
         Outlet(withReservoir), {{"", "2   points\n-1e308 0\n1e308 1\n"}}},
        {"rule of outflows beyond float range", 38,
         "the outflow -1e+308 of point 1 of the reservoir rule for reservoir 1 in subcatchment 3 is beyond the range",
         Outlet(withReservoir), {{"", "2   points\n-1e308 -1e308\n1e308 1e308\n"}}},
        {"rule outflow beyond float range", 38,
         "the outflow 1e+39 of point 2 of the reservoir rule for reservoir 1 in subcatchment 3 is beyond the range "
         "of the model's numbers\n",
         Outlet(withReservoir), {{"", "2   points\n0 0\n10 1e39\n"}}},
    });
}

TEST(RoutingSetUpRun, ChannelsAndCountsThatCannotBeRoutedStopWith17) {
    // Each stops before its tables, histories or warm-up take time or memory.
    const std::string values = "kh = 1, kv = 1, bm = 10, bf = 50, tm = 5, ksm = 30, ksf = 20, ";
    auto inflow = [&](const std::string& channel) {
        return Outlet([=](RoutingSection& s) { s.descriptions += "ZL 1 (= constant 0.5, " + channel + ")\n"; });
    };
    const std::string history = "delay positions, more than the 10000000 a channel can hold\n";
    // 3.40282e+38 is the largest float. The inputs 1e39 and 1e308 are valid doubles, so they can
    // be read and then refused by name.
    const std::string range = " is beyond the range of the model's numbers (at most 3.40282e+38 in magnitude)\n";
    const std::string bounds = kLine3 + "(at most 10000 table intervals and 10000 sub-intervals per time step)\n";
    // The first case scales the usual channel by 1e9, so 4.43 h become 4.43e+09 h. The spread of
    // 4.12e+09 h divided by the 24 h step needs 1.718e+08 sub-channels, far above the limit. A
    // length of 3e38 m is within float range, but at about 0.06 m/s length / v is not. A constant
    // of 3e38 m3/s over 3 km2 is 8.6e39 mm per day, which is too large again.
    ExpectFailures({
        {"a channel of 1e12 m", 17,
         "the channel of inflow 1 to the outlet of subbasin 3 has travel times of 4.43467e+09 h at qmin and "
         "3.1132e+08 h at qmax, which need 1.718e+08 " + history,
         inflow(values + "slope = 0.001, length = 1e12, area = 10"), {}},
        {"a catchment of 1e-30 km2", 17, history, inflow(values + "slope = 0.001, length = 1000, area = 1e-30"), {}},
        {"an infinite travel time", 17,
         "the channel of inflow 1 to the outlet of subbasin 3 has no finite travel time at 1 l/s/km2 (check its "
         "values)\n",
         inflow(values + "slope = 0.001, length = 3e38, area = 10"), {}},
        {"a length beyond float range", 17, "routing description 1: the value 1e39" + range,
         inflow(values + "slope = 0.001, length = 1e39, area = 10"), {}},
        {"a slope beyond float range", 17, "routing description 1: the value 1e308" + range,
         inflow(values + "slope = 1e308, length = 1000, area = 10"), {}},
        {"a warm-up of 13 years", 17,
         "the warm-up would route the initial discharges 4903 times (117672 hours) over 9799 delay positions,\nmore "
         "than 87600 hours (10 years) or 2e+10 positions in all: the slowest channel (117649 h at qmin) is in "
         "routing description 1 (subbasin 3)\n",
         Outlet([](RoutingSection& s) {
             // Very wide, with a tiny catchment, so the water is extremely shallow and slow.
             // 117649 h in steps of 24 h round up to 4903 steps, or 117672 h, above the limit of
             // 87600 h. 4903 times 9799 positions is about 4.8e7, far below 2e10, so the hours
             // cause the stop.
             s.descriptions += "OL 2 " + Channel("1 1 100000000 50 5 30 20 0.001 1000 0.001") + "\n";
         }),
         {}},
        {"a million table intervals", 17, bounds, Outlet([](RoutingSection& s) { s.line3 = "1 1000 1e6 1"; }), {}},
        {"5e8 table intervals", 17, bounds, Outlet([](RoutingSection& s) { s.line3 = "1 1000 5e8 1"; }), {}},
        {"1e8 sub-intervals", 17, bounds, Outlet([](RoutingSection& s) { s.line3 = "1 1000 10 100000000"; }), {}},
        {"a constant beyond float range", 17, "routing description 1: the value 1e39" + range,
         Outlet([&](RoutingSection& s) { s.descriptions += "ZL 1 (= constant 1e39, " + kChannel.substr(1) + "\n"; }),
         {}},
        {"a constant too large in mm", 17,
         "routing description 1: the value 3e38 gives a discharge in mm per time step beyond the range of the model's "
         "numbers",
         Outlet([&](RoutingSection& s) { s.descriptions += "ZL 1 (= constant 3e38, " + kChannel.substr(1) + "\n"; }),
         {}},
        {"an area factor beyond float range", 17, "routing description 1: the value 1e308" + range,
         Outlet([](RoutingSection& s) { s.descriptions = "TG 3 (area = 3, factor = 1e308)\n"; }), {}},
        {"an abstraction too large in mm", 17,
         "abstraction 1 at the outlet of subbasin 3: 3e+38 m^3/s gives no finite value in mm per time step\n",
         Outlet([](RoutingSection& s) { s.descriptions += "AL 1 (= extern al.txt 3e38 0.5 2 m3/s)\n"; }), {}},
    });
}
