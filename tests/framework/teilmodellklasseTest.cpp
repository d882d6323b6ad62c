// The submodel base: the section head with its errors, the progress line, the
// floating-point report, and the submodels' constructor status.

#include "framework/teilmodellklasse.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "ControlFileFixture.h"
#include "settings/defaultini.h"
#include "support/TestModelObject.h"
#include "surface/interzeptionsmodellklasse.h"

namespace {

// A submodel that reads its section head and does nothing else, active or not.
class ProbeModel : public teilmodellklasse {
public:
    ProbeModel(int& status, std::ostream& log, const std::string& name, const SubmodelSettings& settings)
        : teilmodellklasse(log) {
        // Construct runs the lambda and hands back a code: 0 when it returns, the thrown int, or
        // 103 for a std::runtime_error. The constructor therefore finishes even when the head is
        // wrong, and the caller has to look at status before relying on the model.
        status = Construct([&] { ReadSectionHead(name, nullptr, 0, settings); });
    }
    template <class F>
    static int Run(F&& f) {
        // Opens the base's Construct to the tests, so that a callable can be tried without
        // building a model.
        return Construct(std::forward<F>(f));
    }
    bool FileOpen() { return GetControlFile().IsOpen(); }
};

// The settings that the stand-in settings object hands out for the fixture's control file.
globalsettings SettingsOf(const std::string& controlfile, gridpool& pool) {
    // Takes what the settings object logs, so that it does not mix with the log under test.
    std::ostringstream quiet;
    int status = 0;
    defaultini defaults(status, quiet, controlfile, 2, &pool);
    // The initialization comes in steps, and done ends the loop; the settings are fetched after
    // that.
    bool done = false;
    while (!done) defaults.RunInitStep(done);
    globalsettings s;
    defaults.GetSettings(s);
    return s;
}

// Members are destroyed in reverse order, so the model goes before the log it writes to, and
// before the pool and the folder. Keep model last.
struct Probe {
    TempDir dir;
    gridpool pool;
    globalsettings settings;
    std::ostringstream log;
    int status = -1;
    std::unique_ptr<ProbeModel> model;

    Probe(const ControlFileFixture& fixture, const std::string& section = "probe") {
        // The control file must be written before SettingsOf reads it, and the settings filled
        // before the model takes them.
        const auto path = fixture.Write(dir.path());
        settings = SettingsOf(path.string(), pool);
        model = std::make_unique<ProbeModel>(status, log, section, settings);
    }
};

// The defaults keep the other checks out of the way: a min_to_int_end of 0 exceeds no time step,
// and a report interval of 1 prints a line for each hour. The body is the text of the section:
// flow control first, then the time step in minutes.
ControlFileFixture WithProbe(const std::string& body, const std::string& min_to_int_end = "0", int report = 1) {
    ControlFileFixture f;
    f.OutputInterval(report, 0, 0, min_to_int_end);
    f.Set("probe", body);
    return f;
}

}  // namespace

TEST(SubmodelHead, ReadsFlowControlAndTimeStep) {
    struct Case {
        const char* body;
        const char* min_to_int_end;
        int status;
        const char* message;  // a part of the report, or "" for no report
    };
    // An active module needs a time step above 0; an inactive one may have 0, but a number must
    // stand there. The check against min_to_int_end holds for both: 1440 / 60 = 24 is above
    // 1.00001 and gives 63, while 60 / 60 = 1 passes.
    const Case cases[] = {
        {"0 off\n60 minutes\n", "0", 0, ""},
        {"1\n60\n", "60", 0, ""},            // 1.0 is not greater than 1.00001
        {"1\n1440\n", "1440", 0, ""},
        {"0\n0\n", "0", 0, ""},              // an inactive module with time step 0
        {"1\n0\n", "0", 17, "error in control file, time interval for probenot found!\n"},
        {"2\n-15\n", "0", 17, "error in control file, time interval for probenot found!\n"},
        {"x\n60\n", "0", 17,
         "  Next line in Quenor control file: x\n\n\nerror in control file, flow control parameter for probenot "
         "found!\n"},
        {"0\n[next]\n", "0", 17, "error in control file, time interval for probenot found!\n"},
        {"1\n60\n", "1440", 63,
         "\n-------- error --------\n\nthe time step 60 minutes as given in the section for the module probe \nis "
         "shorter than the parameter min_to_int_end with 1440 minutes\n"},
        {"0\n60\n", "1440", 63, "the time step 60 minutes"},  // also when inactive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        SCOPED_TRACE(c.min_to_int_end);
        Probe p(WithProbe(c.body, c.min_to_int_end));
        EXPECT_EQ(p.status, c.status);
        const std::string log = p.log.str();
        // Searching backwards from position 0 can match just at the start, so this is a
        // starts-with check. The line comes first in the failing cases too.
        EXPECT_EQ(log.rfind("initializing module probe\n", 0), 0u) << log;
        if (*c.message != '\0') {
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
        }
        // A good head writes nothing after its first line, which the skipped message check above
        // would not notice.
        if (c.status == 0) {
            EXPECT_EQ(log, "initializing module probe\n");
        }
    }
}

TEST(SubmodelHead, MissingSectionAndMissingControlFile) {
    // The fixture has no probe section, so the search runs to the end of the file, reported as
    // (EOF) with the same 17 as a bad value.
    Probe missing(ControlFileFixture(), "probe");
    EXPECT_EQ(missing.status, 17);
    EXPECT_EQ(missing.log.str(), "initializing module probe\nerror in control file, [probe](EOF)not found!\n");

    // This probe has no section either and serves for its settings and folder. A copy of the
    // settings is then pointed at a file that does not exist, which gives 28 instead of 17.
    Probe p(ControlFileFixture{});
    std::ostringstream log;
    int status = -1;
    SubmodelSettings s = p.settings;
    s.controlfile = (p.dir.path() / "gone.cntrl").string();
    ProbeModel model(status, log, "probe", s);
    EXPECT_EQ(status, 28);
    EXPECT_EQ(log.str(), "initializing module probe\nerror opening " + s.controlfile + ": No such file or directory\n");
}

TEST(SubmodelHead, InactiveClosesTheFileActiveStaysBehindTheTimeStep) {
    Probe off(WithProbe("0\n60\nthird\n"));
    EXPECT_EQ(off.status, 0);
    EXPECT_FALSE(off.model->FileOpen());

    Probe on(WithProbe("3\n90.5\nthird value\n"));
    ASSERT_EQ(on.status, 0);
    ASSERT_TRUE(on.model->FileOpen());
    std::string token;
    on.model->GetControlFile().ReadToken(token);
    // The read position is right behind the time step, so a derived model can go on with its own
    // parameters from here. The token ends at the blank.
    EXPECT_EQ(token, "third");
    EXPECT_EQ(on.model->GetFlowControl(), 3);
    EXPECT_EQ(on.model->GetTimeStepMinutes(), 90);
    // The minutes are cut to 90, but the steps per day come from the uncut value: 1440 / 90.5 is
    // about 15.91, where 90 would give 16.
    EXPECT_FLOAT_EQ(on.model->GetStepsPerDay(), 1440.0f / 90.5f);

    Probe ninety(WithProbe("1\n90\n"));
    EXPECT_FLOAT_EQ(ninety.model->GetStepsPerDay(), 16.0f);
}

TEST(SubmodelHead, ProgressLineByReportIntervalAndTimeShift) {
    struct Case {
        int report;
        const char* min_to_int_end;
        const char* body;
        std::vector<long> printed;  // of the hours 0, 1, 23, 24
    };
    // A line is due when the hour plus min_to_int_end in hours is a multiple of the interval. With
    // 24 and 60 minutes, 23 + 1 = 24 prints and 0 + 1 = 1 does not; 1440 minutes add a full 24 and
    // change nothing.
    const Case cases[] = {
        {24, "0", "1\n60\n", {0, 24}},
        {24, "1440", "1\n1440\n", {0, 24}},
        {24, "60", "1\n60\n", {23}},
        {1, "0", "1\n60\n", {0, 1, 23, 24}},
        {0, "0", "1\n60\n", {0, 1, 23, 24}},  // an interval below 1 counts as 1
        {24, "0", "0\n60\n", {}},             // inactive: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        SCOPED_TRACE(c.min_to_int_end);
        Probe p(WithProbe(c.body, c.min_to_int_end, c.report));
        ASSERT_EQ(p.status, 0);
        // Drops the constructor's line, so that what remains is progress output.
        p.log.str("");
        for (long hour : {0L, 1L, 23L, 24L}) p.model->RunTimeStep(hour, 2, 3, 2001);
        std::string expected;
        for (long hour : c.printed)
            expected += "               probe 2.3.2001 " + std::to_string(hour) + ". h (time of meteo data)\n";
        EXPECT_EQ(p.log.str(), expected);
    }
}

TEST(SubmodelHead, ProgressLineAboveADayComesAfterEachFullIntervalOfModelTime) {
    struct Case {
        const char* name;
        int report;
        const char* min_to_int_end;
        const char* timestep;
        Date start;
        int steps;
        std::vector<int> printed;  // steps (from 1) followed by a line
    };
    // Model time runs from the start of the period to the end of a step. For 30 hours in daily
    // steps, steps 2 to 5 end at 48, 72, 96 and 120 and reach 30, 60, 90 and 120; step 6 ends at
    // 144, short of 150, and step 7 passes it with 168.
    const Case cases[] = {
        {"weekly, hourly steps", 168, "0", "60", {1, 1, 1, 2001}, 510, {168, 336, 504}},
        {"weekly, daily steps", 168, "0", "1440", {24, 1, 1, 2001}, 22, {7, 14, 21}},
        {"weekly, daily steps stamped at their start", 168, "1440", "1440", {0, 1, 1, 2001}, 22, {7, 14, 21}},
        {"weekly, from noon", 168, "0", "60", {13, 1, 1, 2001}, 340, {168, 336}},
        // Steps that do not divide the interval: the step that reaches or passes its end.
        {"30 hours, daily steps", 30, "0", "1440", {24, 1, 1, 2001}, 7, {2, 3, 4, 5, 7}},
        {"a year, daily steps", 8760, "0", "1440", {24, 1, 1, 2001}, 366, {365}},
        // Up to 24 hours the hour rule holds: hours 12 and 24 of each day.
        {"12 hours, hourly steps", 12, "0", "60", {1, 1, 1, 2001}, 30, {12, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlFileFixture f = WithProbe(std::string("1\n") + c.timestep + "\n", c.min_to_int_end, c.report);
        // The intervals count from this start, so it must equal the first stamp of the loop. The
        // end in 2002 leaves room for 366 daily steps.
        f.Period(c.start.hour, c.start.day, c.start.month, c.start.year, 24, 31, 12, 2002);
        Probe p(f);
        ASSERT_EQ(p.status, 0) << p.log.str();
        p.log.str("");
        const long step = std::stol(c.timestep) / 60;
        const long top = c.start.hour == 0 ? 23 : 24;  // stamps 0..23 or 1..24
        Date d = c.start;
        std::string expected;
        std::size_t next = 0;
        for (int k = 1; k <= c.steps; ++k) {
            p.model->RunTimeStep(d.hour, d.day, d.month, d.year);
            // The printed steps are in ascending order, so one cursor is enough to walk through
            // them.
            if (next < c.printed.size() && c.printed[next] == k) {
                expected += "               probe " + std::to_string(d.day) + "." + std::to_string(d.month) + "." +
                            std::to_string(d.year) + " " + std::to_string(d.hour) + ". h (time of meteo data)\n";
                ++next;
            }
            // Moves the stamp on by one step with carry into day, month and year. From hour 24 a
            // daily step gives 48, above 24, and falls back to 24 a day later; from hour 0 it
            // gives 24, above 23, and falls back to 0.
            for (d.hour += step; d.hour > top; d.hour -= 24)
                if (++d.day > ModelDate::DaysInMonth(d.month, d.year)) {
                    d.day = 1;
                    if (++d.month > 12) {
                        d.month = 1;
                        ++d.year;
                    }
                }
        }
        EXPECT_EQ(p.log.str(), expected);
    }
    // Hours between two dates follow the calendar, leap days included.
    EXPECT_EQ(ModelDate::HoursBetween({24, 28, 2, 2000}, {24, 1, 3, 2000}), 48);
    // Without a 29 February one day lies between the dates, against two in 2000.
    EXPECT_EQ(ModelDate::HoursBetween({24, 28, 2, 2001}, {24, 1, 3, 2001}), 24);
    EXPECT_EQ(ModelDate::HoursBetween({1, 31, 12, 2000}, {1, 1, 1, 2001}), 24);
    EXPECT_EQ(ModelDate::HoursBetween({0, 1, 1, 2001}, {24, 31, 12, 2001}), 8760);
    // Without a date (no meteorological input) no line is due.
    EXPECT_FALSE(ModelDate::IsReportDue({-9999, -9999, -9999, -9999}, 0, 168, {1, 1, 1, 2001}, 1));
}

// A raised flag yields one report and becomes 2; the next call writes nothing and sets it to 0.
// With no flag raised the call is silent.
TEST(SubmodelBase, FloatingPointReportOnceThenCleared) {
    Probe p(WithProbe("1\n60\n"));
    p.log.str("");
    p.model->ReportFloatingPointError(1, 2, 3, 4, 1, 2, 3, 4, 5);
    EXPECT_EQ(p.log.str(), "");
    p.model->RaiseFloatingPointFlag();
    p.model->ReportFloatingPointError(7, 8, 9, 10, 0.25, -1, 1e10, 0, 3.5);
    EXPECT_EQ(p.log.str(), "fpe in i1: 7, i2: 8, i3: 9, i4: 10\na1: 0.25 a2: -1 a3: 1e+10 a4: 0 a5: 3.5 \n");
    EXPECT_EQ(p.model->GetFloatingPointFlag(), 2);
    p.model->ReportFloatingPointError(1, 1, 1, 1, 1, 1, 1, 1, 1);
    EXPECT_EQ(p.model->GetFloatingPointFlag(), 0);
    // The first report starts at position 0, so a match from 1 on would be a second one.
    EXPECT_EQ(p.log.str().find("fpe in", 1), std::string::npos);
}

TEST(SubmodelBase, WeightedMean) {
    Probe p(WithProbe("0\n60\n"));
    EXPECT_EQ(p.model->WeightedMean(1, 3, 0, 0), 0.0);
    EXPECT_EQ(p.model->WeightedMean(1, 3, 1, 1), 2.0);
    EXPECT_EQ(p.model->WeightedMean(1, 3, 3, 1), 1.5);
}

TEST(SubmodelBase, ConstructionNeverThrows) {
    EXPECT_EQ(ProbeModel::Run([] {}), 0);
    EXPECT_EQ(ProbeModel::Run([] { throw 42; }), 42);
    EXPECT_EQ(ProbeModel::Run([] { throw std::runtime_error("x"); }), 103);

    // A real submodel: off it is built; on, its section cut after the head, it reports 17.
    TempDir dir;
    gridpool pool;
    // Status and log are new in each pass, so the result for flow 0 cannot cover a wrong one for
    // flow 1.
    for (int flow : {0, 1}) {
        const auto path = ControlFileFixture().Submodel("interception_model", flow).Write(dir.path());
        const globalsettings s = SettingsOf(path.string(), pool);
        std::ostringstream log;
        int status = -1;
        interzeptionsmodellklasse interception(status, log, nullptr, 0, "interception_model", s);
        if (flow == 0) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(log.str(), "initializing module interception_model\n");
        } else {
            EXPECT_EQ(status, 17);
            EXPECT_NE(log.str().find(" method for "), std::string::npos) << log.str();
        }
    }
}
