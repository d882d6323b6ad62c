// Numbers of the storage content file: "%g" where it keeps the value, all digits otherwise,
// and the scanner that reads either form back.

#include "framework/StorageNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include "framework/StorageReader.h"
#include "support/TestModelObject.h"

namespace {

// The template keeps the argument's type, so float and double values each reach their own number
// of digits. The text starts empty because AppendStorageNumber adds to what is there.
template <class T>
std::string Text(T value) {
    std::string out;
    AppendStorageNumber(out, value);
    return out;
}

}  // namespace

TEST(StorageNumber, KeepsTheShortFormWhereItReadsBackExactly) {
    EXPECT_EQ(Text(0.02f), "0.02");
    EXPECT_EQ(Text(100.0f), "100");
    EXPECT_EQ(Text(2.5e6f), "2.5e+06");
    EXPECT_EQ(Text(1e-7f), "1e-07");
    EXPECT_EQ(Text(-0.0f), "-0");
    EXPECT_EQ(Text(std::numeric_limits<float>::infinity()), "inf");
    // The six digits of "%g" give 0.333333, which reads back as another float, so nine digits are
    // written. A double that does not survive the short form gets 17.
    EXPECT_EQ(Text(1.0f / 3), "0.333333343");
    EXPECT_EQ(Text(123456789.0f), "123456792");
    EXPECT_EQ(Text(0.1), "0.1");
    EXPECT_EQ(Text(1e300), "1e+300");
    EXPECT_EQ(Text(1.0 / 3), "0.33333333333333331");
    // A float widened to double needs its own digits.
    EXPECT_EQ(Text(static_cast<double>(0.1f)), "0.10000000149011612");
}

TEST(StorageNumber, EveryValueReadsBackToItself) {
    TempDir dir;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> exponent(-30, 30);
    std::vector<float> floats;
    std::vector<double> doubles;
    std::string text;
    for (int k = 0; k < 2000; ++k) {
        // Powers from -30 to 30 stay inside the normal range of a float, so the cast below neither
        // overflows nor loses digits to a subnormal. The sign alternates.
        const double v = std::pow(10.0, exponent(random)) * (k % 2 ? -1 : 1);
        floats.push_back(static_cast<float>(v));
        doubles.push_back(v);
        AppendStorageNumber(text, floats.back());
        text += ' ';
        AppendStorageNumber(text, doubles.back());
        // Ten pairs share a line, so the reader also has to cross line ends between numbers.
        text += k % 10 == 9 ? "\n" : " ";
    }
    const auto path = dir.path() / "numbers";
    // The temporary stream closes at the end of this statement, which puts the text on disk before
    // Open reads it.
    std::ofstream(path) << text;
    StorageReader in;
    ASSERT_TRUE(in.Open(path.string()));
    for (std::size_t k = 0; k < floats.size(); ++k) {
        float f = 0;
        double d = 0;
        ASSERT_TRUE(in.ReadFloat(f));
        ASSERT_TRUE(in.ReadDouble(d));
        // Exact equality is meant: a tolerance would hide a missing digit.
        EXPECT_EQ(f, floats[k]) << k;
        EXPECT_EQ(d, doubles[k]) << k;
    }
}

TEST(StorageReader, ScansAsTheCScannerAndStaysFailed) {
    TempDir dir;
    const auto path = dir.path() / "part";
    std::ofstream(path) << "head\n[routing_model] a\n  +1.5\t-2 (label 7\n 3 x 4\n[routing_model] b\n5\n";
    StorageReader in;
    EXPECT_FALSE(in.Open((dir.path() / "missing").string()));
    EXPECT_FALSE(in.Open(dir.path().string()));  // a folder
    ASSERT_TRUE(in.Open(path.string()));
    // A search without a match must not use up the file, as the next search still finds the first
    // section.
    EXPECT_FALSE(in.SkipPastLineWith("unsatzon_model"));
    ASSERT_TRUE(in.SkipPastLineWith("routing_model"));
    float f = 0;
    int i = 0;
    EXPECT_TRUE(in.ReadFloat(f));
    EXPECT_EQ(f, 1.5f);
    EXPECT_TRUE(in.ReadInt(i));
    EXPECT_EQ(i, -2);
    in.SkipLine();  // "(label 7" is read over
    EXPECT_TRUE(in.ReadInt(i));
    EXPECT_EQ(i, 3);
    EXPECT_FALSE(in.ReadInt(i));
    // A failed read leaves the variable at its former value, here 3, when the scanner meets the x.
    EXPECT_EQ(i, 3);
    EXPECT_TRUE(in.Failed());
    // Skipping the rest of the line does not clear the failure, although a 4 and a later 5 are
    // still in the file.
    in.SkipLine();
    EXPECT_FALSE(in.ReadInt(i));  // a failure stays

    // Opening again clears the failure. With true the search ends behind the second matching line,
    // so the next number is 5 and not 1.5.
    ASSERT_TRUE(in.Open(path.string()));
    ASSERT_TRUE(in.SkipPastLineWith("routing_model", true));
    EXPECT_TRUE(in.ReadInt(i));
    EXPECT_EQ(i, 5);
    EXPECT_FALSE(in.ReadInt(i));  // the end of the file
}
