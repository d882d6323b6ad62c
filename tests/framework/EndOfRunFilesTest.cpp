#include "framework/EndOfRunFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/TestModelObject.h"

namespace {

std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t FilesIn(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

}  // namespace

// Kept back, the files appear only at Commit, all of them; Discard leaves the old files and no
// temporary file. Without arming or outside a keeping scope they are written at once.
TEST(EndOfRunFiles, FilesAppearTogetherAtCommitOrNotAtAll) {
    TempDir dir;
    std::ofstream("a.txt") << "old a";
    const auto report = [] { throw 26; };
    EXPECT_EQ(EndOfRunFiles::WriteText("a.txt", "early", report), AtomicFile::Result::kOk);
    EXPECT_EQ(Content("a.txt"), "early");

    EndOfRunFiles::Arm();
    {
        const EndOfRunFiles::Scope outside(false);
        EXPECT_FALSE(EndOfRunFiles::Keeping());
    }
    {
        const EndOfRunFiles::Scope keep(true);
        EXPECT_EQ(EndOfRunFiles::WriteText("a.txt", "new a", report), AtomicFile::Result::kOk);
        EXPECT_EQ(EndOfRunFiles::WriteText("b.txt", "new b", report), AtomicFile::Result::kOk);
    }
    EXPECT_EQ(Content("a.txt"), "early");
    EXPECT_FALSE(std::filesystem::exists("b.txt"));
    EndOfRunFiles::Commit();
    EXPECT_EQ(Content("a.txt"), "new a");
    EXPECT_EQ(Content("b.txt"), "new b");
    EXPECT_FALSE(EndOfRunFiles::Keeping());

    EndOfRunFiles::Arm();
    {
        const EndOfRunFiles::Scope keep(true);
        EXPECT_EQ(EndOfRunFiles::WriteText("a.txt", "lost", report), AtomicFile::Result::kOk);
        // A folder in a target's place fails at once.
        std::filesystem::create_directory("c.txt");
        EXPECT_EQ(EndOfRunFiles::WriteText("c.txt", "c", report), AtomicFile::Result::kRenameFailed);
    }
    EndOfRunFiles::Discard();
    EXPECT_EQ(Content("a.txt"), "new a");
    EXPECT_EQ(FilesIn(dir.path()), 3u);
}
