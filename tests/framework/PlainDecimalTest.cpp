// The fast reading of plain decimals gives exactly what std::from_chars gives, or declines.

#include "framework/PlainDecimal.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>

namespace {

// The value and length of from_chars, and whether the fast reading took the number.
struct Reading {
    // False when the reader returned null, that is, declined the text; value and length then say
    // nothing about the number.
    bool fast = false;
    float value = 0;
    std::size_t length = 0;
};

Reading Fast(const std::string& s) {
    Reading r;
    const char* stop = ReadPlainDecimal(s.data(), s.data() + s.size(), r.value);
    r.fast = stop != nullptr;
    if (r.fast) r.length = static_cast<std::size_t>(stop - s.data());
    return r;
}

// A declined text passes here, because the caller is expected to fall back. Which texts are taken
// or declined is pinned by the table tests alone, so a reader that declined everything would still
// pass the random test.
void ExpectSameAsFromChars(const std::string& s) {
    const Reading f = Fast(s);
    if (!f.fast) return;
    float v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    ASSERT_EQ(r.ec, std::errc()) << s;
    // The bits are compared, not the floats, because -0 == 0 would hide a lost sign and a near
    // miss must count as a failure.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(f.value), std::bit_cast<std::uint32_t>(v)) << s;
    EXPECT_EQ(f.length, static_cast<std::size_t>(r.ptr - s.data())) << s;
}

}  // namespace

TEST(PlainDecimal, TableAgainstFromChars) {
    struct Case {
        const char* text;
        bool fast;
    };
    // The cases sit on both sides of the limits. The digits without the point may reach 16777215,
    // so 1677721.5 is taken and 16777216 is declined. An exponent of 10 is taken and 11 is
    // declined, unless the mantissa is zero as in 0e99. An unfinished exponent such as 1e is
    // declined, although from_chars would read the 1.
    const Case cases[] = {
        {"0", true},          {"-0", true},          {"-0.000", true},       {"12", true},
        {"-12.5", true},      {"0.1", true},         {"-0.3", true},         {"1234567", true},
        {"9.999999", true},   {"0.0001234567", true}, {"000012.50", true},   {"16777215", true},
        {"1677721.5", true},  {"16777216", false},   {"99999999", false},    {"123456789", false},
        {"1.5e3", true},      {"1.5E-3", true},      {"2e+10", true},        {"7e-10", true},
        {"1e11", false},      {"1e-11", false},      {"0e99", true},         {"-9999", true},
        {"3.4028235e38", false}, {"1e-45", false},   {"5.", true},           {"inf", false},
        {"nan", false},       {"-", false},          {".", false},           {"1e", false},
        {"1e+", false},       {"0x1p3", true},       {"12,5", true},         {"--1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Fast(c.text).fast, c.fast);
        ExpectSameAsFromChars(c.text);
    }
    EXPECT_TRUE(std::signbit(Fast("-0").value));
    EXPECT_EQ(Fast("0x1p3").length, 1u);  // stops before the x, as from_chars does
}

// Every mantissa of up to eight digits with a point anywhere and exponents -12..12.
TEST(PlainDecimal, RandomNumbersAgainstFromChars) {
    // The fixed seed repeats the same numbers on each run of a build, so a failure can be
    // reproduced.
    std::mt19937 random(28);
    std::uniform_int_distribution<int> digits(1, 8), exponent(-12, 12), coin(0, 1);
    for (int n = 0; n < 200000; ++n) {
        const int d = digits(random);
        // The point lies in 0..d. With d = 3, 0 gives .123, 1 gives 1.23, and 3 gives no point
        // because the loop below ends at k = 2.
        const int point = static_cast<int>(random() % static_cast<unsigned>(d + 1));
        std::string s;
        if (coin(random)) s.push_back('-');
        for (int k = 0; k < d; ++k) {
            if (k == point) s.push_back('.');
            s.push_back(static_cast<char>('0' + random() % 10));
        }
        if (coin(random)) s.append("e").append(std::to_string(exponent(random)));
        ExpectSameAsFromChars(s);
        // ASSERT leaves just the helper, so the loop must stop itself; otherwise one defect could
        // print up to 200000 failures.
        if (HasFailure()) return;
    }
}

namespace {

// The padded reading of s, followed by the given bytes and padding.
Reading Padded(const std::string& s, const std::string& after = std::string(32, '\0')) {
    // ReadPaddedDecimal gets no end pointer, so readable bytes must follow the number; the default
    // adds 32 zero bytes. The length is taken before text is destroyed on return.
    const std::string text = s + after;
    Reading r;
    const char* stop = ReadPaddedDecimal(text.data(), r.value);
    r.fast = stop != nullptr;
    if (r.fast) r.length = static_cast<std::size_t>(stop - text.data());
    return r;
}

// from_chars is given the following bytes too, since they may continue the number: 12 followed by
// .5 has to be read as 12.5 by both.
void ExpectPaddedAsFromChars(const std::string& s, const std::string& after) {
    const Reading p = Padded(s, after);
    if (!p.fast) return;
    const std::string text = s + after;
    float v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    ASSERT_EQ(r.ec, std::errc()) << s;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(p.value), std::bit_cast<std::uint32_t>(v)) << s;
    EXPECT_EQ(p.length, static_cast<std::size_t>(r.ptr - text.data())) << s;
}

}  // namespace

TEST(PaddedDecimal, TableAgainstFromChars) {
    struct Case {
        const char* text;
        bool fast;
    };
    // Unlike the table above, exponents are declined here, even 1.5e3. Leading zeros count as
    // digits: 00000001 is taken with eight, 000000001 is declined with nine. The limit of 16777215
    // holds here too, so 1677721.5 passes and 1677721.6 does not.
    const Case cases[] = {
        {"7", true},           {"-0", true},          {"-0.000", true},      {"12", true},
        {"123", true},         {"1234", true},        {"12345", true},       {"123456", true},
        {"1234567", true},     {"12345678", true},    {"123456789", false},  {"00000001", true},
        {"000000001", false},  {"16777215", true},    {"16777216", false},   {"1677721.5", true},   {"1677721.6", false},
        {"0.1", true},         {"-0.3", true},        {"9.999999", true},    {"0.12345678", true},
        {"0.123456789", false}, {"000012.50", true},  {"-2147.483", true},   {"1234.567", true},
        {"5.", true},          {".5", true},          {"-.25", true},        {".", false},
        {"-", false},          {"-.", false},         {"+1", false},         {"--1", false},
        {"1.5e3", false},      {"2E-1", false},       {"1.e5", false},       {"0x1p3", true},
        {"12,5", true},        {"1.2.3", true},       {"-9999", true},       {"-9999.000", true},
        {"inf", false},        {"nan", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Padded(c.text).fast, c.fast);
        // The explicit length 1 keeps the zero byte, which would otherwise give an empty string.
        // The digits behind the separator show up any reading that runs past it.
        for (const char* after : {" ", "\n", "x", "\0"}) ExpectPaddedAsFromChars(c.text, std::string(after, 1) + "9876543210987654321");
    }
    EXPECT_TRUE(std::signbit(Padded("-0.0").value));
    EXPECT_EQ(Padded("0x1p3").length, 1u);
    EXPECT_EQ(Padded("1.2.3").length, 3u);
}

// Mantissas of 1 to 9 digits with a point anywhere, signs and random bytes after them.
TEST(PaddedDecimal, RandomNumbersAgainstFromChars) {
    std::mt19937 random(2428);
    std::uniform_int_distribution<int> digits(1, 9), coin(0, 1), byte(0, 255);
    const std::string ends = " \t\n\r\v\f,;x-.eE";
    for (int n = 0; n < 200000; ++n) {
        const int d = digits(random);
        // The range is -1..d, and d also means no point, as k stays below d. With d = 3 the values
        // 0, 1 and 2 place a point.
        const int point = static_cast<int>(random() % static_cast<unsigned>(d + 2)) - 1;  // -1: none
        std::string s;
        if (coin(random)) s.push_back('-');
        for (int k = 0; k < d; ++k) {
            if (k == point) s.push_back('.');
            s.push_back(static_cast<char>('0' + random() % 10));
        }
        // The first byte is drawn from separators and from characters that can belong to a number,
        // such as the point and e. With the 24 random bytes, 25 bytes follow the digits.
        std::string after(1, ends[random() % ends.size()]);
        for (int k = 0; k < 24; ++k) after.push_back(static_cast<char>(byte(random)));
        ExpectPaddedAsFromChars(s, after);
        if (HasFailure()) return;
    }
}
