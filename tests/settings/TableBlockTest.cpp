/*
 * Checks the text functions that pick keys, values and lists out of table entries of the form
 * "code name method { key = value; }". They work on plain strings, except CollectBlock, which adds
 * lines from a ControlFile to an entry until its block is closed. Unusable input leads to a
 * ReadFailure in some functions and to 0, an unchanged target or a left-out item in others, and
 * the tests pin down which does what.
 */
#include "settings/TableBlock.h"

#include <gtest/gtest.h>

#include <fstream>

#include "framework/ControlFile.h"
#include "support/TestModelObject.h"

namespace {

// Just ReadFailure counts; another exception passes through and fails the calling test.
bool Fails(const std::function<void()>& f) {
    try {
        f();
    } catch (const TableBlock::ReadFailure&) {
        return true;
    }
    return false;
}

std::vector<std::string> Split(const std::string& text, const std::string& delimiters, bool trailing = false) {
    std::vector<std::string> tokens;
    const int count = TableBlock::split_tokens(text, delimiters, tokens, trailing);
    EXPECT_EQ(count, static_cast<int>(tokens.size()));
    return tokens;
}

}  // namespace

// The underscore counts as part of a word, so ksat is not found in ksat_soil or ksat_topmodel, nor
// in Xksat. The third argument asks for the last match instead of the first, and the * in F* is
// taken literally.
TEST(TableBlock, KeysMatchAsWholeWordsOnly) {
    const std::string text = "3 ksat_soil { ksat_topmodel = 1; ksat = 2; F* = 3; Xksat = 9; ksat = 4; }";
    EXPECT_EQ(TableBlock::FindKey(text, "ksat"), text.find("ksat = 2"));
    EXPECT_EQ(TableBlock::FindKey(text, "ksat", true), text.find("ksat = 4"));
    EXPECT_EQ(TableBlock::FindKey(text, "F*"), text.find("F* = 3"));
    EXPECT_FALSE(TableBlock::HasKey(text, "ksat_top"));
    EXPECT_FALSE(TableBlock::HasKey(text, "suction"));
    EXPECT_EQ(TableBlock::NumberValue<double>(text, "ksat"), 2.0);
    EXPECT_EQ(TableBlock::NumberValue<double>(text, "ksat_topmodel"), 1.0);
}

// A number ends at the first character that cannot belong to it, so 2e-3x gives 0.002, and text
// without a number gives 0. NaN, a missing key and 1e50, which is too large for float, raise
// ReadFailure.
TEST(TableBlock, ValueTextAndNumberConversion) {
    struct Case {
        std::string text;
        double number;
    };
    const std::vector<Case> cases = {
        {"RootDist = 0.5; x", 0.5},     {"RootDist=0.5;", 0.5},      {"RootDist   =\n 0.5 ;", 0.5},
        {"RootDist 0.5; }", 0.0},       // no "=": no number
        {"RootDist = 0.75 }", 0.75},    // no ";": up to the end of the entry
        {"RootDist = abc;", 0.0},       {"RootDist = 2e-3x;", 0.002},
    };
    for (const Case& c : cases) EXPECT_EQ(TableBlock::NumberValue<double>(c.text, "RootDist"), c.number) << c.text;
    EXPECT_EQ(TableBlock::ValueText("a = 1 2; b = 3;", "a"), " 1 2");
    EXPECT_TRUE(Fails([] { TableBlock::ValueText("b = 1;", "a"); }));
    EXPECT_TRUE(Fails([] { TableBlock::NumberValue<double>("a = nan;", "a"); }));
    EXPECT_TRUE(Fails([] { TableBlock::NumberValue<float>("a = 1e50;", "a"); }));
}

// Unlike NumberValue, a value without a number leaves the target as it was: i keeps 45.
// 99999999999 is beyond int and raises ReadFailure.
TEST(TableBlock, StreamExtractionKeepsTheTargetWithoutANumber) {
    int i = 7;
    TableBlock::ExtractValue("DP1_t1_dorm = \n 45 ;", "DP1_t1_dorm", i);
    EXPECT_EQ(i, 45);
    TableBlock::ExtractValue("DP1_t1_dorm = ;", "DP1_t1_dorm", i);
    EXPECT_EQ(i, 45);
    float f = 1.5f;
    TableBlock::ExtractValue("x = y;", "x", f);
    EXPECT_EQ(f, 1.5f);
    EXPECT_TRUE(Fails([&] { TableBlock::ExtractValue("x = 99999999999;", "x", i); }));
}

// An empty token counts between two delimiters, but not before a leading one, and at the end only
// with the trailing flag. Quoted text stays one token with its quotes; an escaped quote does not
// close it, while a quote after an escaped backslash does.
TEST(TableBlock, SplitTokens) {
    EXPECT_EQ(Split("1,,2", ","), (std::vector<std::string>{"1", "", "2"}));
    EXPECT_EQ(Split(",1,", ","), (std::vector<std::string>{"1"}));
    EXPECT_EQ(Split(",1,", ",", true), (std::vector<std::string>{"1", ""}));
    EXPECT_EQ(Split("", ","), std::vector<std::string>{});
    EXPECT_EQ(Split("", ",", true), std::vector<std::string>{""});
    EXPECT_EQ(Split("a \"b c\" d", " "), (std::vector<std::string>{"a", "\"b c\"", "d"}));
    EXPECT_EQ(Split("\"b \\\" c\" d", " "), (std::vector<std::string>{"\"b \\\" c\"", "d"}));
    EXPECT_EQ(Split("\"b \\\\\" c", " "), (std::vector<std::string>{"\"b \\\\\"", "c"}));
    EXPECT_EQ(Split("a \"open b", " "), (std::vector<std::string>{"a", "\"open b"}));
    std::vector<std::string> kept = {"x"};
    EXPECT_EQ(TableBlock::split_tokens("y z", " ", kept, false), 3);  // appends to the list
}

// ReadCountedList and ReadValues refuse text that is not a number, and ReadValues also refuses 3
// values where 4 are asked for. ReadIntegerList skips the x and returns 3 and 5.
TEST(TableBlock, ListsAndSeries) {
    EXPECT_EQ(TableBlock::ReadCountedList<int>(" 1  120\t200 366"), (std::vector<int>{1, 120, 200, 366}));
    EXPECT_EQ(TableBlock::ReadCountedList<int>("1,120, 200;366\n"), (std::vector<int>{1, 120, 200, 366}));
    EXPECT_EQ(TableBlock::ReadCountedList<int>("1\n120"), (std::vector<int>{1, 120}));
    EXPECT_TRUE(Fails([] { TableBlock::ReadCountedList<int>("1 x 3"); }));
    EXPECT_EQ(TableBlock::ReadValues<float>("0.1, 0.2 0.3 0.4 }", 4), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_TRUE(Fails([] { TableBlock::ReadValues<float>("0.1 0.2 0.3", 4); }));
    EXPECT_TRUE(Fails([] { TableBlock::ReadValues<float>("0.1 0.2 x 0.4", 4); }));
    EXPECT_EQ(TableBlock::ReadIntegerList("3, x, 5"), (std::vector<int>{3, 5}));
    EXPECT_EQ(TableBlock::ReadIntegerList("3 5"), (std::vector<int>{3, 5}));
    EXPECT_EQ(TableBlock::ReadIntegerList("7abc"), (std::vector<int>{7}));
}

TEST(TableBlock, HeadAndCollection) {
    int code = -1;
    std::string name;
    EXPECT_TRUE(TableBlock::ReadHead("  12 meadow method VariableDayCount {", code, name));
    EXPECT_EQ(code, 12);
    EXPECT_EQ(name, "meadow");
    code = 5;
    EXPECT_FALSE(TableBlock::ReadHead("meadow 12", code, name));
    EXPECT_EQ(code, 5);

    TempDir dir;
    std::ofstream("ctl", std::ios::binary) << "1 a { x = 1; } tail\n2 b {\n x = 2;\n}\nnext\n3 c {\n";
    ControlFile file;
    ASSERT_TRUE(file.Open("ctl"));
    std::string entry;
    file.ReadLine(entry);
    // The block closes on its first line, so no further line is read and the tail stays in entry.
    EXPECT_TRUE(TableBlock::CollectBlock(file, entry));
    EXPECT_EQ(entry, "1 a { x = 1; } tail\n");
    file.ReadLine(entry);
    EXPECT_TRUE(TableBlock::CollectBlock(file, entry));
    EXPECT_EQ(entry, "2 b {\n x = 2;\n}\n");
    file.ReadLine(entry);
    EXPECT_EQ(entry, "next\n");
    file.ReadLine(entry);
    EXPECT_FALSE(TableBlock::CollectBlock(file, entry));  // the file ends inside the block
    EXPECT_EQ(entry, "3 c {\n");
}
