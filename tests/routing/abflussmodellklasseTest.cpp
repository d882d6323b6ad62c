// The routing model's set-up in this process: the descriptions it builds, its tracers, the
// observed window and the release; and its storage-file check, which works whatever its flow
// control parameter.

#include "routing/abflussmodellklasse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ControlFileFixture.h"
#include "settings/defaultini.h"
#include "support/RoutingModelSetUp.h"
#include "support/TestModelObject.h"

// Checks the routing model by building it inside the test process and comparing its accessors, log
// text and output files with expected values. The first test runs the default settings to their
// end and passes them to the model directly, while the later ones start from a generated control
// file and let RoutingSetUp build the model. Storage reads report failure by throwing an int, so
// those tests catch it and compare both the number and the logged message. The log is shared
// through a whole test and has to be cleared before each exact comparison.
TEST(RoutingStorage, StorageFileOfASwitchedOffModel) {
    TempDir dir;
    const auto path = ControlFileFixture().Write(dir.path());
    gridpool pool;
    std::ostringstream quiet;
    int status = 0;
    defaultini defaults(status, quiet, path.string(), 2, &pool);
    // RunInitStep does one piece of the set-up per call, so it is repeated until it sets done; the
    // settings are fetched only afterwards.
    bool done = false;
    while (!done) defaults.RunInitStep(done);
    globalsettings settings;
    defaults.GetSettings(settings);
    std::ostringstream log;
    abflussmodellklasse routing(status, log, nullptr, 0, "routing_model", settings, 0, nullptr);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(routing.GetMaxIrrig(), nullptr);
    EXPECT_EQ(routing.GetAbfrel(), nullptr);
    log.str("");

    // The temporary stream closes at the end of the statement, so the file is complete before the
    // model opens it.
    std::ofstream(dir.path() / "good.ftz") << "[routing_model]\n";
    std::ofstream(dir.path() / "other.ftz") << "[unsatzon_model]\n";
    const std::string good = "good.ftz";
    const std::string other = "other.ftz";
    const std::string missing = "missing.ftz";
    struct Case {
        // A pointer, so that a case can also pass no name at all; the first case expects that to
        // be accepted even in mode 1.
        const std::string* name;
        int mode;
        int error;
        std::string report;
    };
    // The missing file is an error in mode 1 but is ignored in modes 0, 2 and 4. A file that opens
    // but lacks the model's section gives 71 instead of 61.
    const Case cases[] = {
        {nullptr, 1, 0, ""},
        {&missing, 0, 0, ""},
        {&missing, 2, 0, ""},
        {&missing, 4, 0, ""},
        {&good, 1, 0, ""},
        {&good, 3, 0, ""},
        {&missing, 1, 61, "error opening storage content file missing.ftz: No such file or directory\n"},
        {&other, 1, 71, "error locking for the section routing_model in other.ftz\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        log.str("");
        // Stays 0 when nothing is thrown, which is how a case expects success.
        int error = 0;
        try {
            routing.ReadRoutingStorage(c.name, c.mode);
        } catch (int e) {
            error = e;
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(log.str(), c.report);
    }
}

namespace {

// Builds a basin with subbasin codes 1 to zones and a routing section around the given
// descriptions. The end line is appended directly, so the routing text must finish with a newline.
// The step of 60 minutes and the 4 sub-intervals set here enter the expected decay factors below.
ControlFileFixture BasinOf(int zones, const std::string& routing) {
    std::vector<double> codes;
    for (int i = 1; i <= zones; ++i) codes.push_back(i);
    ControlFileFixture f = BasinOfCells(codes);
    f.Set("routing_model",
          "1       flow control parameter for routing_model\n"
          "60      time interval for routing_model in minutes\n"
          "1 1000 10 4   qmin, qmax, intervals, sub-intervals\n"
          "qstat.txt 2001   routed discharge statistic\n"
          "observed.txt   observed discharge\n"
          "0       column descriptors\n"
          "0       offset of the efficiency sums\n" +
              routing + "end of the descriptions\n");
    return f;
}

// Callers that need a keyword inside the parentheses use substr(1) to drop the opening one and
// write their own, as in "(= intern kh = 1, ...".
const std::string kValues = "(kh = 1, kv = 1, bm = 10, bf = 50, tm = 5, ksm = 30, ksf = 20, slope = 0.001, "
                            "length = 1000, area = 10)";

}  // namespace

TEST(RoutingModel, CountOccurrencesCountsOverlappingMatches) {
    RoutingSetUp s{ControlFileFixture()};
    const abflussmodellklasse& routing = *s.routing;
    // The matches start at positions 0 and 1, so the search moves on by one character and not by
    // the length of the pattern.
    EXPECT_EQ(routing.CountOccurrences("OOO", "OO"), 2);
    // The third match lies inside "SOL": word boundaries play no part.
    EXPECT_EQ(routing.CountOccurrences(" OL 1 OL 2 SOL", "OL"), 3);
    EXPECT_EQ(routing.CountOccurrences("TG 1", "OL"), 0);
}

TEST(RoutingModel, SumtribJoinsAndTheReleaseTrace) {
    // Tracers count from 1; element 0 is only a placeholder.
    std::vector<tracerinfo> tracers(2);
    tracers[1].name = "tri";
    tracers[1].radioactive = 1;
    tracers[1].half_time = 10;
    tracers[1].statext = "sta";
    tracers[1].statcode = 2001;
    auto f = BasinOf(4, "TG 4 (area = 4, factor = 1)\n"
                        "OL 1 " + kValues + "\n"
                        "SUMTRIB 2 & 3 " + kValues + "\n"
                        "ZL 1 (= intern " + kValues.substr(1) + "\n"
                        "AL 1 (= intern 0 1 0 mm)\n"
                        "SP 1 (file = sp.txt V0 = 10 C0 = 0.5)\n");
    f.Set("abstraction_rule_reservoir_1", "1   point\n100 5\n");
    RoutingSetUp s(f, &tracers);
    ASSERT_EQ(s.status, 0) << s.log.str();
    const abflussmodellklasse& r = *s.routing;
    ASSERT_EQ(r.DescriptionCount(), 1);
    const routingclass& d = r.Description(1);
    // The joined channel goes by the first subbasin named, 2, and keeps 3 among its members.
    EXPECT_EQ(d.ChannelCode(2), 2);
    EXPECT_EQ(d.Members(2), (std::vector<int>{1, 3}));
    // Its channel carries the shares of both subbasins.
    EXPECT_FLOAT_EQ(d.ChannelWeight(2), 0.5f);
    // One of four equal subbasins gives 1/4, the joined pair 2/4.
    EXPECT_FLOAT_EQ(d.ChannelWeight(1), 0.25f);
    RoutingTarget* t = s.routing->GetRoutingTarget();
    // Subbasin 3 is listed on its own although it shares a channel with 2. Only the first five
    // entries are compared.
    EXPECT_EQ(std::vector<int>(t->tributaries.begin(), t->tributaries.begin() + 5), (std::vector<int>{0, 1, 2, 3, 0}));
    // Indexed by subbasin code with slot 0 unused: 1, 2 and 3 drain into 4, and 4 has nothing
    // downstream.
    EXPECT_EQ(t->downstream, (std::vector<int>{0, 4, 4, 4, 0}));
    EXPECT_EQ(t->description, (std::vector<int>{0, 0, 0, 0, 1}));
    EXPECT_EQ(r.GetLargestDelay(), d.LargestStore());
    EXPECT_GT(r.GetLargestDelay(), 0);

    // Routing's tracer set-up: both decay factors, the statistic named after the module.
    EXPECT_DOUBLE_EQ(tracers[1].decayfactor, std::exp(60.0 / 60 / -24 / (10 * 1.442695041111)));
    // One sub-interval is 60 / 4 = 15 minutes, so four of these factors multiplied give the factor
    // of the whole step.
    EXPECT_DOUBLE_EQ(tracers[1].decayfactor_routing, std::exp(60.0 / 4 / 60 / -24 / (1.442695041111 * 10)));
    std::ifstream stat("trirouti.sta");
    std::string line;
    ASSERT_TRUE(std::getline(stat, line));
    EXPECT_EQ(line, "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\t\"4\"\ttot_average");
    // Read while the model is still alive, so the three header lines must already be on disk
    // before ReleaseMemory.
    std::ifstream reservoir("sp.txt");
    std::stringstream text;
    text << reservoir.rdbuf();
    EXPECT_EQ(text.str(), "reservoir_1\nYY\tMM\tDD\tHH\tm^3\ttri\nYY\tMM\tDD\tHH\t----------\t----------\n");

    s.log.str("");
    s.routing->ReleaseMemory();
    EXPECT_EQ(s.log.str(),
              " free memory TG 4\n, OL 1 (Subb. 1), OL 2 (Subb. 2, 3),(only ZL's)  --> ZLs... 1, --> ALs... 1, --> "
              "SPs...updating sp.txt (262143 buffersize)\n 1, Rest... ok\n");
    EXPECT_EQ(s.routing->GetStatus(), 0);
}

TEST(RoutingModel, TwoThousandTributariesInOneDescription) {
    std::string text = "TG 2001 (area = 2001, factor = 1)\n";
    // Subbasins 1 to 2000 each get their own channel, which leaves 2001 as the outlet.
    for (int i = 1; i <= 2000; ++i) text += "OL " + std::to_string(i) + " " + kValues + "\n";
    RoutingSetUp s(BasinOf(2001, text));
    // The cut keeps a failure message readable, as the log may be very long here.
    ASSERT_EQ(s.status, 0) << s.log.str().substr(0, 2000);
    const routingclass& d = s.routing->Description(1);
    EXPECT_EQ(d.GetOlCount(), 2000);
    EXPECT_EQ(d.ChannelCode(2000), 2000);
    EXPECT_NEAR(s.routing->GetAbfrel()->at(0)[2001], 1.0f, 1e-4);
}

TEST(RoutingModel, ObservedWindowStartsAtTheStartDate) {
    // The fifth line is read over: its date cannot match.
    std::string observed = "h1\nh2\nh3\nYY MM DD HH c1\tc2\n2000 1 1 1 99 99\n";
    // Gives eleven hourly rows: k = 0 is hour 1 with values 1 and 10, k = 10 is hour 11 with 11
    // and 110.
    for (int k = 0; k <= 10; ++k)
        observed += "2000 1 1 " + std::to_string(k + 1) + " " + std::to_string(k + 1) + " " +
                    std::to_string(10 * (k + 1)) + "\n";
    auto f = BasinOf(2, "TG 2 (area = 2, factor = 1)\n").File("observed.txt", observed);
    RoutingSetUp s(f);
    ASSERT_EQ(s.status, 0) << s.log.str();
    const abflussmodellklasse& r = *s.routing;
    EXPECT_EQ(r.GetObservedColumnCount(), 2);
    EXPECT_EQ(r.GetObservedErrors(), 0);
    for (int row = 0; row <= 20; ++row) {
        // Rows 11 to 20 hold hours 1 to 10, for example row 12 the value 2; the rows before them
        // repeat the first observation.
        const int k = row <= 11 ? 1 : row - 10;
        EXPECT_EQ(r.ObservedValue(row, 0), 0);
        EXPECT_EQ(r.ObservedValue(row, 1), k) << row;
        EXPECT_EQ(r.ObservedValue(row, 2), 10 * k) << row;
    }
    // The eleventh row is already read ahead: its date is kept, but its values are not yet in the
    // window, whose last row holds hour 10.
    EXPECT_EQ(r.NextRowDate().hour, 11);

    // A fourth header line without its date fields gives no columns.
    RoutingSetUp shortheader(BasinOf(2, "TG 2 (area = 2, factor = 1)\n").File("observed.txt", "h1\nh2\nh3\nYY MM\n"));
    // The unusable header does not stop the set-up; it shows only in the column and error counts.
    ASSERT_EQ(shortheader.status, 0) << shortheader.log.str();
    EXPECT_EQ(shortheader.routing->GetObservedColumnCount(), 0);
    EXPECT_EQ(shortheader.routing->GetObservedErrors(), 10 + 10);
}

TEST(RoutingModel, StorageFileOfARoutingModelThatIsOn) {
    RoutingSetUp s(BasinOf(2, "TG 2 (area = 2, factor = 1)\n"));
    ASSERT_EQ(s.status, 0) << s.log.str();
    std::ofstream(s.dir.path() / "good.ftz") << "[routing_model]\n";
    const std::string good = "good.ftz";
    const std::string missing = "missing.ftz";
    struct Case {
        const std::string* name;
        int mode;
        int error;
        std::string report;
    };
    // With the model on, the section line alone is not enough: modes 1 and 3 go on to the first
    // subbasin code and fail at position 1, where the switched-off model accepts the same file.
    const Case cases[] = {
        {&missing, 0, 0, ""},
        {&missing, 2, 0, ""},
        {&missing, 1, 61, "error opening storage content file missing.ftz: No such file or directory\n"},
        {&good, 1, 71, "error reading subbasin code in file good.ftz (position 1)\n"},
        {&good, 3, 71, "error reading subbasin code in file good.ftz (position 1)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        s.log.str("");
        int error = 0;
        try {
            s.routing->ReadRoutingStorage(c.name, c.mode);
        } catch (int e) {
            error = e;
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(s.log.str(), c.report);
    }
}
