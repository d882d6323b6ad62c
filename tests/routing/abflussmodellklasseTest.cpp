// The routing model's storage-file check works whatever its flow control parameter.

#include "routing/abflussmodellklasse.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ControlFileFixture.h"
#include "settings/defaultini.h"
#include "support/TestModelObject.h"

TEST(RoutingStorage, StorageFileOfASwitchedOffModel) {
    TempDir dir;
    const auto path = ControlFileFixture().Write(dir.path());
    gridpool pool;
    std::ostringstream quiet;
    int status = 0;
    defaultini defaults(status, quiet, path.string(), 2, &pool);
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

    std::ofstream(dir.path() / "good.ftz") << "[routing_model]\n";
    std::ofstream(dir.path() / "other.ftz") << "[unsatzon_model]\n";
    const std::string good = "good.ftz";
    const std::string other = "other.ftz";
    const std::string missing = "missing.ftz";
    struct Case {
        const std::string* name;
        int mode;
        int error;
        std::string report;
    };
    const Case cases[] = {
        {nullptr, 1, 0, ""},
        {&missing, 0, 0, ""},
        {&missing, 2, 0, ""},
        {&missing, 4, 0, ""},
        {&good, 1, 0, ""},
        {&good, 3, 0, ""},
        {&missing, 1, 61, "error opening storage content file missing.ftz\n"},
        {&other, 1, 71, "error locking for the section routing_model in other.ftz\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        log.str("");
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
