// Output names derived from a path: the layer file names of the vegetation layers.

#include "framework/StringHelpers.h"

#include <gtest/gtest.h>

TEST(StringHelpers, LayerFileNamesAreFormedInsideTheLastPathComponent) {
    struct Case {
        const char* name;
        int k;
        const char* expected;
    };
    // The suffix goes before the first dot of the last component, so etp.stat.txt becomes
    // etp_Layer_12.stat.txt. Without a dot there it goes in front of the name. Both slashes
    // separate components, and dots in folders do not count.
    const Case cases[] = {
        {"etp.grd", 1, "etp_Layer_1.grd"},
        {"etp", 1, "_Layer_1etp"},
        {"etp.stat.txt", 12, "etp_Layer_12.stat.txt"},
        {"../out/etp.sta", 1, "../out/etp_Layer_1.sta"},
        {"run.1/etp", 2, "run.1/_Layer_2etp"},
        {"run.1\\etp.grd", 1, "run.1\\etp_Layer_1.grd"},
        {"out/.etp", 1, "out/_Layer_1.etp"},
        {"", 1, "_Layer_1"},
    };
    for (const Case& c : cases) EXPECT_EQ(LayerFileName(c.name, c.k), c.expected) << c.name;
}
