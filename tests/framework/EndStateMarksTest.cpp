/*
 * Tests the list that names the files of an end state with their sizes and content marks: its
 * text, the lists that are refused, and the checks of files against it. The fixture puts a small
 * state on disk and builds its list in memory; Load writes a text to kList, reads it with
 * EndStateMarks::Load and turns a thrown int into a return value. Damaged lists are made by
 * editing the good one, with the end line left as it was or fitted again by Remarked. A loaded
 * list stays in force between calls, so Check compares files with it until Clear drops it.
 */
#include "framework/EndStateMarks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/ContentMark.h"
#include "framework/StorageReader.h"
#include "support/TestModelObject.h"

namespace fs = std::filesystem;

namespace {

const char* const kList = "state/storage.ftz.state";

// Binary mode keeps "\n" as one byte on every platform, so the file has exactly the size and bytes
// that MarkOf counts. The temporary stream closes at the end of the statement, so the text is on
// disk before the next call reads it.
void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

EndStateMarks::Listed MarkOf(const std::string& text) { return {text.size(), ContentMark(text)}; }

// A state in "state/" with a grid beside the list, one in "grids/" and a file beside the storage
// content file, and the list a run writes for it.
class EndStateMarksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An ofstream creates no folders and Put reports no failure, so both folders have to be
        // there before the first Put.
        fs::create_directory("state");
        fs::create_directory("grids");
        Put("state/storage.ftz", "storage\n");
        Put("state/theta.stk", "theta");
        Put("grids/snow.grd", "snow");
        Put("state/storage.ftz.sunshine", "sunshine\n");
        // The texts marked here have to equal those put on disk above, or Check would refuse
        // unchanged files. The entries are deliberately not in name order, as the first test
        // expects Text to sort them. Nothing is written to kList yet; Load does that.
        list = EndStateMarks::Text(StorageReader::BesideMark("storage\n", "2.3.2001 2 h"),
                                   {{"theta.stk", MarkOf("theta")},
                                    {"../grids/snow.grd", MarkOf("snow")},
                                    {"storage.ftz.sunshine", MarkOf("sunshine\n")}});
    }
    // The loaded list belongs to no fixture object and would otherwise still apply to the files of
    // the next test.
    void TearDown() override { EndStateMarks::Clear(); }

    // Load's message and error (0: loaded).
    int Load(const std::string& text, std::string& message) {
        Put(kList, text);
        // Declared outside the try block so that the text logged before a throw can still be read
        // in the handler.
        std::ostringstream log;
        try {
            // True means that a list was there and was loaded. A missing list gives false and a
            // refused one throws, so after the write above false is a failure.
            EXPECT_TRUE(EndStateMarks::Load(kList, log));
        } catch (int e) {
            message = log.str();
            return e;
        }
        message = log.str();
        return 0;
    }

    TempDir dir;
    std::string list;
};

// The line ends are dropped, so a last line without one looks the same as a whole one; the case of
// a cut line therefore shortens the list's text directly. A "\r" stays in its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Puts a line end behind each line, the last included, so Join(Lines(list)) gives the list again
// byte for byte.
std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// The lines with their end line made to fit them, as a list written by hand would be.
std::string Remarked(std::vector<std::string> lines) {
    lines.pop_back();
    const std::string body = Join(lines);
    return body + "end " + std::to_string(lines.size() - 1) + " " + ContentMark(body) + "\n";
}

}  // namespace

// The list as a run writes it: its lines in name order between the head and the end line.
TEST_F(EndStateMarksTest, TheListARunWritesLoads) {
    const std::vector<std::string> lines = Lines(list);
    // ASSERT rather than EXPECT, because the lines below index up to lines[4].
    ASSERT_EQ(lines.size(), 5u);
    const std::string head = "end state files, each as <size> <content mark> <file from this folder>";
    EXPECT_EQ(lines[0], head + "; state of 2.3.2001 2 h, storage content file mark " + ContentMark("storage\n"));
    // "../grids/snow.grd" comes first since '.' sorts before the letters, then "storage" before
    // "theta".
    EXPECT_EQ(lines[1], "4 " + ContentMark("snow") + " ../grids/snow.grd");
    EXPECT_EQ(lines[2], "9 " + ContentMark("sunshine\n") + " storage.ftz.sunshine");
    EXPECT_EQ(lines[3], "5 " + ContentMark("theta") + " theta.stk");
    EXPECT_EQ(lines[4], "end 3 " + ContentMark(Join({lines[0], lines[1], lines[2], lines[3]})));
    std::string message;
    EXPECT_EQ(Load(list, message), 0) << message;
    EXPECT_EQ(message, "");
    std::ostringstream log;
    // A list that does not exist is no error: the result is false, with no throw and no message.
    EXPECT_FALSE(EndStateMarks::Load("state/none.ftz.state", log));
    EXPECT_EQ(log.str(), "");
}

// A list that is there but not whole, or with a line out of the form a run writes (also under an
// end line made to fit it): 71 naming the list, the line and what is wrong.
TEST_F(EndStateMarksTest, AListThatIsNotWholeOrOutOfFormStopsTheStart) {
    const std::vector<std::string> lines = Lines(list);
    const auto with = [&](std::size_t n, const std::string& line) {
        std::vector<std::string> l = lines;
        l[n] = line;
        return l;
    };
    // The lines behind the removed one move up: without(3) makes the end line the fourth, and
    // without(4) removes the end line itself.
    const auto without = [&](std::size_t n) {
        std::vector<std::string> l = lines;
        l.erase(l.begin() + static_cast<std::ptrdiff_t>(n));
        return l;
    };
    const std::string theta = ContentMark("theta");
    const std::string notwhole = "the end line does not fit the lines before: the list is cut short or changed\n";
    const struct {
        const char* what;
        std::string text;
        std::string message;  // behind "error reading end state files state/storage.ftz.state"
    } cases[] = {
        {"a line removed", Join(without(3)), ": line 4: " + notwhole},
        {"a name changed", Join(with(3, "5 " + theta + " theta.stl")), ": line 5: " + notwhole},
        {"a line added", Join(without(4)) + "5 " + theta + " other.stk\n" + lines[4] + "\n", ": line 6: " + notwhole},
        {"a size changed", Join(with(3, "6 " + theta + " theta.stk")), ": line 5: " + notwhole},
        {"its end line removed", Join(without(4)),
         ": line 5: the end line (\"end <number of files> <mark>\") is missing: the list is cut short\n"},
        {"its end line's count changed", Join(with(4, "end 4" + lines[4].substr(5))), ": line 5: " + notwhole},
        {"no file and no end line", lines[0] + "\n",
         ": line 2: the end line (\"end <number of files> <mark>\") is missing: the list is cut short\n"},
        {"an empty list", "", ": the file is empty\n"},
        {"a cut line", list.substr(0, list.size() - 1), ": line 5 is cut (it has no line end)\n"},
        {"a head without its mark", Join(with(0, lines[0].substr(0, lines[0].find(';')))),
         ": line 1: it carries no mark of the storage content file's state\n"},
        {"another head", Join(with(0, "zone sunshine" + lines[0].substr(lines[0].find(';')))),
         ": line 1: it is not the head of a list of end state files\n"},
        {"CRLF", Remarked(with(2, lines[2] + "\r")),
         ": line 3: it holds a carriage return (CRLF line ends), which no run writes\n"},
        {"a size with a sign", Remarked(with(3, "+5 " + theta + " theta.stk")),
         ": line 4: the size \"+5\" is not plain decimal digits\n"},
        {"a size with a leading zero", Remarked(with(3, "05 " + theta + " theta.stk")),
         ": line 4: the size \"05\" is not plain decimal digits\n"},
        {"a size too large", Remarked(with(3, "99999999999999999999 " + theta + " theta.stk")),
         ": line 4: the size \"99999999999999999999\" is not plain decimal digits\n"},
        {"two spaces", Remarked(with(3, "5  " + theta + " theta.stk")),
         ": line 4: the content mark \"\" is not 16 hexadecimal digits\n"},
        {"a mark of capitals", Remarked(with(3, "5 " + std::string(16, 'A') + " theta.stk")),
         ": line 4: the content mark \"AAAAAAAAAAAAAAAA\" is not 16 hexadecimal digits\n"},
        {"a mark of no hexadecimal digits", Remarked(with(3, "5 " + std::string(16, 'g') + " theta.stk")),
         ": line 4: the content mark \"gggggggggggggggg\" is not 16 hexadecimal digits\n"},
        {"a short mark", Remarked(with(3, "5 " + theta.substr(1) + " theta.stk")),
         ": line 4: the content mark \"" + theta.substr(1) + "\" is not 16 hexadecimal digits\n"},
        {"no name", Remarked(with(3, "5 " + theta)), ": line 4: it is not \"<size> <content mark> <file>\"\n"},
        {"an empty name", Remarked(with(3, "5 " + theta + " ")),
         ": line 4: \"\" is no file named as a run names it from the list's folder\n"},
        {"./name", Remarked(with(3, "5 " + theta + " ./theta.stk")),
         ": line 4: \"./theta.stk\" is no file named as a run names it from the list's folder\n"},
        {"an absolute name", Remarked(with(3, "5 " + theta + " " + fs::absolute("state/theta.stk").string())),
         ": line 4: \"" + fs::absolute("state/theta.stk").string() +
             "\" is no file named as a run names it from the list's folder\n"},
        {"a way round", Remarked(with(3, "5 " + theta + " ../state/theta.stk")),
         ": line 4: \"../state/theta.stk\" is no file named as a run names it from the list's folder\n"},
        {"a double slash", Remarked(with(1, "4 " + ContentMark("snow") + " ..//grids/snow.grd")),
         ": line 2: \"..//grids/snow.grd\" is no file named as a run names it from the list's folder\n"},
        {"a folder", Remarked(with(3, "5 " + theta + " ..")),
         ": line 4: \"..\" is no file named as a run names it from the list's folder\n"},
        {"the same name twice", Remarked(with(2, "5 " + theta + " theta.stk")),
         ": line 4: \"theta.stk\" is listed in line 3 already\n"},
        {"the storage content file", Remarked(with(2, "8 " + ContentMark("storage\n") + " storage.ftz")),
         ": line 3: \"storage.ftz\" is the storage content file, which the list does not name\n"},
        {"the list itself", Remarked(with(2, "8 " + theta + " storage.ftz.state")),
         ": line 3: \"storage.ftz.state\" is the list itself, which the list does not name\n"},
        {"an end line amid the files", Remarked(with(2, lines[4])),
         ": line 3: the size \"end\" is not plain decimal digits\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        EXPECT_EQ(Load(c.text, message), 71);
        EXPECT_EQ(message, "error reading end state files state/storage.ftz.state" + c.message);
        // Nothing of it is checked afterwards.
        std::ostringstream log;
        // "other" has 5 bytes like "theta" but another mark, so a list still in force would make
        // Check throw here.
        Put("state/theta.stk", "other");
        EXPECT_NO_THROW(EndStateMarks::Check("state/theta.stk", log));
        // Puts the fixture's content back, so that each case starts from the same files.
        Put("state/theta.stk", "theta");
    }
}

// With the list loaded: a listed file of another content or gone, and a file read as one of the
// state that the list does not name, stop the start; other files are left to their readers.
TEST_F(EndStateMarksTest, EveryFileOfTheStateIsTheListedOne) {
    std::string message;
    ASSERT_EQ(Load(list, message), 0) << message;
    // The files change after the list is loaded, so the differences come to light in Check and not
    // in Load.
    Put("state/gone.grd", "gone");
    Put("state/input.grd", "input");
    Put("state/storage.ftz.routing", "routing\n");
    fs::remove("state/storage.ftz.sunshine");
    // Returns the thrown number, a space and the message, or just the log if nothing was thrown;
    // "" therefore means both accepted and silent.
    const auto check = [](const std::string& path, bool state) {
        std::ostringstream log;
        try {
            // While a StateRead object lives, Check treats the file as one read as part of the
            // state. The optional is declared outside the if so that the object lasts through
            // Check, and it ends with the try block, so the next call starts without it.
            std::optional<EndStateMarks::StateRead> read;
            if (state) read.emplace();
            EndStateMarks::Check(path, log);
        } catch (int e) {
            return std::to_string(e) + " " + log.str();
        }
        return log.str();
    };
    const std::string other = ": it is not of the end state that state/storage.ftz.state lists (a file of another "
                              "state, or changed since)\n";
    const std::string unlisted = ": it is no file of the end state that state/storage.ftz.state lists (the run "
                                 "before did not write it at its end, or its line is gone)\n";
    EXPECT_EQ(check("state/theta.stk", true), "");
    EXPECT_EQ(check("state/../state/theta.stk", false), "");
    EXPECT_EQ(check("grids/snow.grd", true), "");
    // Same size of 4 bytes, so the content mark has to tell the difference.
    Put("grids/snow.grd", "Snow");
    // A listed file is compared even when it is not read as one of the state.
    EXPECT_EQ(check("grids/snow.grd", false), "71 error reading grids/snow.grd" + other);
    EXPECT_EQ(check("state/storage.ftz.sunshine", true),
              "71 error reading state/storage.ftz.sunshine: it is missing, though the end state that "
              "state/storage.ftz.state lists has it\n");
    // The same unlisted file passes as plain input and is refused as a file of the state.
    EXPECT_EQ(check("state/input.grd", false), "");
    EXPECT_EQ(check("state/input.grd", true), "71 error reading state/input.grd" + unlisted);
    EXPECT_EQ(check("state/storage.ftz.routing", true), "71 error reading state/storage.ftz.routing" + unlisted);
    // A file that is neither listed nor there passes even as one of the state: reporting it is
    // left to its reader.
    EXPECT_EQ(check("state/missing.grd", true), "");
    EndStateMarks::Clear();
    // Both calls were refused above for the same files, so passing now shows that Clear ended the
    // checks.
    EXPECT_EQ(check("grids/snow.grd", true), "");
    EXPECT_EQ(check("state/input.grd", true), "");
}
