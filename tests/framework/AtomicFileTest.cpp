#include "framework/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/TestModelObject.h"

namespace {

std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t Entries(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++n;
    }
    return n;
}

}  // namespace

TEST(AtomicFile, WritesThroughATemporaryFileInTheTargetsFolder) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "out");
    const mode_t old = ::umask(022);
    const std::string target = (dir.path() / "out" / "grid.sem").string();
    EXPECT_EQ(AtomicFile::WriteText(target, "first"), AtomicFile::Result::kOk);
    EXPECT_EQ(AtomicFile::WriteText(target, "second, longer"), AtomicFile::Result::kOk);
    ::umask(old);
    EXPECT_EQ(Read(target), "second, longer");
    EXPECT_EQ(Entries(dir.path() / "out"), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // The temporary file lies beside the target until the commit.
    AtomicFile f((dir.path() / "out" / "late.txt").string(), "tmpname");
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(std::filesystem::path(f.TemporaryName()).parent_path(), dir.path() / "out");
    EXPECT_EQ(std::filesystem::path(f.TemporaryName()).filename().string().rfind("tmpname.", 0), 0u);
    std::fputs("abc", f.File());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "late.txt"));
    EXPECT_EQ(f.Commit(), AtomicFile::Result::kOk);
    EXPECT_EQ(Read(dir.path() / "out" / "late.txt"), "abc");
}

TEST(AtomicFile, FailuresLeaveNothingBehind) {
    TempDir dir;
    EXPECT_EQ(AtomicFile::WriteText((dir.path() / "missing" / "x").string(), "a"), AtomicFile::Result::kWriteFailed);

    // A folder cannot be replaced by a file: the rename fails and the temporary file goes.
    std::filesystem::create_directory(dir.path() / "folder");
    EXPECT_EQ(AtomicFile::WriteText((dir.path() / "folder").string(), "a"), AtomicFile::Result::kRenameFailed);
    EXPECT_EQ(Entries(dir.path()), 1u);

    {
        AtomicFile abandoned((dir.path() / "never").string());
        ASSERT_TRUE(abandoned.Open());
    }
    EXPECT_EQ(Entries(dir.path()), 1u);
}

// Writers that fill one file one after another: nothing shows before the one commit, with keep the
// file starts from the target's content, and a replacement keeps the target's mode. A device is
// written in place, a file that may not be written is left alone.
TEST(AtomicFile, WritersOneAfterAnotherAndTargetsThatStay) {
    TempDir dir;
    const std::string target = (dir.path() / "state.txt").string();
    std::ofstream(target) << "old|";
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    AtomicFile shared;
    bool written = false;
    ASSERT_TRUE(AtomicFile::AddText(&shared, target, "first|", true, written));
    EXPECT_TRUE(written);
    ASSERT_TRUE(AtomicFile::AddText(&shared, target, "second", false, written));
    EXPECT_TRUE(written);
    EXPECT_EQ(Read(target), "old|");
    EXPECT_EQ(shared.Commit(), AtomicFile::Result::kOk);
    EXPECT_EQ(Read(target), "old|first|second");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // On its own the text is put in place at once; without keep the old content goes.
    ASSERT_TRUE(AtomicFile::AddText(nullptr, target, "new", false, written));
    EXPECT_TRUE(written);
    EXPECT_EQ(Read(target), "new");
    EXPECT_EQ(Entries(dir.path()), 1u);

    ASSERT_TRUE(AtomicFile::AddText(nullptr, "/dev/null", "x", false, written));
    EXPECT_TRUE(written);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

    if (::geteuid() != 0) {
        // A folder that takes no new file: its file is written in place.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
        EXPECT_TRUE(AtomicFile::AddText(nullptr, target, "in place", false, written));
        EXPECT_TRUE(written);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        EXPECT_EQ(Read(target), "in place");
        ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
        EXPECT_FALSE(AtomicFile::AddText(nullptr, target, "x", false, written));
        EXPECT_EQ(Read(target), "in place");
        EXPECT_EQ(Entries(dir.path()), 1u);
    }
}
