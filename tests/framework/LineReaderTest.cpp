// Bounded line reads: lines are read whole up to the bound, and a file without line ends
// stops the read once the bound is passed, with the reason behind the file name.

#include "framework/LineReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/SystemReason.h"
#include "support/MemoryLimit.h"
#include "support/TestModelObject.h"

TEST(LineReader, LinesUpToTheBoundAreReadWholeAndALongerOneStops) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::vector<std::string> lines;  // read before the end
        bool toolong;                    // the read after them passes the bound
    };
    const std::string big(200000, 'x');
    const Case cases[] = {
        {"lines and a last one without line end", "a b\n\nc", 10, {"a b", "", "c"}, false},
        {"a line at the bound", "12345\n678", 5, {"12345", "678"}, false},
        {"a line beyond the bound", "12345\n123456\n1", 5, {"12345"}, true},
        {"a long line across read chunks", big + "\n" + big, big.size(), {big, big}, false},
        {"a long line one above the bound", big + "y", big.size(), {}, true},
        {"bytes 0 in a line", std::string("a\0b\n", 4), 10, {std::string("a\0b", 3)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        std::string line;
        for (const std::string& expected : c.lines) {
            ASSERT_EQ(LineReader::ReadLine(in, line, c.limit), LineReader::Result::kLine);
            EXPECT_EQ(line, expected);
        }
        EXPECT_EQ(LineReader::ReadLine(in, line, c.limit),
                  c.toolong ? LineReader::Result::kTooLong : LineReader::Result::kEnd);
    }
}

TEST(LineReader, AFileIsReadWholeOrNotAtAllWithItsReason) {
    TempDir dir;
    std::ofstream("lines.txt", std::ios::binary) << "ab\ncdef\ng";
    std::filesystem::create_directory("folder");
    std::filesystem::create_symlink("/dev/zero", "zero");
    struct Case {
        const char* path;
        std::size_t limit;
        bool ok;
        std::string reason;
    };
    const Case cases[] = {
        {"lines.txt", 4, true, ""},
        {"lines.txt", 3, false, ": line 2 is longer than 3 characters"},
        {"missing/lines.txt", 4, false, ": No such file or directory"},
        {"folder", 4, false, ": Is a directory"},
        {"zero", LineReader::kLongestLine, false, ": line 1 is longer than 16777216 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A device without line ends stops at the bound, within bounded memory.
        const auto r = UnderMemoryLimit([&] {
            std::string text, reason;
            const bool ok = LineReader::ReadFile(c.path, text, reason, c.limit);
            if (ok != c.ok || reason != c.reason) return 1;
            return ok && text != "ab\ncdef\ng" ? 2 : 0;
        });
        EXPECT_EQ(r.exitcode, 0);
    }
    EXPECT_EQ(SystemReason(0), "");
    EXPECT_EQ(SystemReason(ENOSPC), ": No space left on device");
}
