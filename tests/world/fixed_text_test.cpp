// truth.csv's numbers: the same characters as printf gave, for every kind of value a row holds.
// Run alone: ctest -R 'FixedText'
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "sim/world/fixed_text.h"

namespace sim::world {
namespace {

std::string printfFixed(double v, int digits) {
    char b[512];
    std::snprintf(b, sizeof b, "%.*f", digits, v);
    return b;
}

std::string lineFixed(double v, int digits) {
    TextLine l;
    l.fixed(v, digits);
    return l.str();
}

TEST(FixedText, FixedMatchesPrintfOnTheHardCases) {
    const double cases[] = {
        0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 2.5, -2.5,  // halves: printf rounds the exact binary value
        0.125, 0.375, -0.0625, 1e-7, -1e-7,         // ties and values that round to a signed zero
        0.0049999999999999999, 0.0050000000000000001, 123456.78949999999, 9.9999995,
        1e15, -1e15, 3.14159265358979, -2.718281828459045, 1150.005, 99.995, 0.1, 0.7,
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()};
    for (double v : cases) {
        for (int digits : {1, 2, 3, 4, 5, 6}) {
            EXPECT_EQ(lineFixed(v, digits), printfFixed(v, digits)) << v << " %." << digits << "f";
        }
    }
}

TEST(FixedText, FixedMatchesPrintfOverManyValues) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-8, 6);
    for (int i = 0; i < 200000; ++i) {
        const double v = mantissa(rng) * std::pow(10.0, exponent(rng));
        const int digits = 1 + i % 6;
        ASSERT_EQ(lineFixed(v, digits), printfFixed(v, digits)) << v << " %." << digits << "f";
    }
}

TEST(FixedText, TheIntegerPathGivesTheCharactersOfToCharsAndPrintf) {
    // Values below 2^40 with up to 6 decimals are formatted in integers: they must give the
    // characters of to_chars (anyFixed) and printf where rounding is hardest, at the halves
    // between two outputs and a few units of rounding either side of them (printf rounds the
    // exact binary value, ties to even), near zero, around 2^40 where the path ends, for
    // subnormal numbers, and at 0 and 7 decimals on either side of the path's range.
    std::mt19937_64 rng(11);
    std::vector<double> values = {0x1p40, -0x1p40, std::nextafter(0x1p40, 0.0), 0x1p-26, 0x1p-27};
    values.push_back(std::numeric_limits<double>::denorm_min());
    values.push_back(-std::numeric_limits<double>::min());
    for (int i = 0; i < 40000; ++i) {
        const int digits = i % 7;
        const double scale = std::pow(10.0, digits);
        const double whole = std::floor(std::ldexp(static_cast<double>(rng() >> 11), -53) *
                                        std::pow(10.0, static_cast<double>(rng() % 13)));
        double v = (whole + 0.5) / scale;
        if (rng() & 1) v = -v;
        for (int k = 0; k < 3; ++k) v = std::nextafter(v, (rng() & 1) ? 1e300 : -1e300);
        values.push_back(v);
        const int exponent = static_cast<int>(rng() % 120) - 150;
        values.push_back(std::ldexp(static_cast<double>(rng() >> 11), exponent));
    }
    for (double v : values) {
        for (int digits = 0; digits <= 7; ++digits) {
            TextLine viaIntegers, viaToChars;
            viaIntegers.fixed(v, digits);
            viaToChars.anyFixed(v, digits);
            ASSERT_EQ(viaIntegers.str(), viaToChars.str()) << v << " %." << digits << "f";
            ASSERT_EQ(viaIntegers.str(), printfFixed(v, digits)) << v << " %." << digits << "f";
        }
    }
}

TEST(FixedText, ANumberThatDoesNotFitEndsTheLineEitherWay) {
    // Near the end of the line's room the integer path must leave the number to to_chars, which
    // drops what does not fit; the line is the same either way, and never longer than its room.
    for (std::size_t used = 2020; used <= 2048; ++used) {
        TextLine viaIntegers, viaToChars;
        for (std::size_t i = 0; i < used; ++i) {
            viaIntegers.put('x');
            viaToChars.put('x');
        }
        viaIntegers.fixed(-1099511627775.5, 6).put(',');
        viaToChars.anyFixed(-1099511627775.5, 6).put(',');
        ASSERT_EQ(viaIntegers.str(), viaToChars.str()) << used;
        ASSERT_LE(viaIntegers.size(), 2048u);
    }
}

TEST(FixedText, IntegersAndSeparatorsMakeOneLine) {
    TextLine l;
    l.fixed(1.25, 3).put(',').integer(-7).put(',').integer(4294967295u).put('\n');
    EXPECT_EQ(l.str(), "1.250,-7,4294967295\n");
    l.clear();
    EXPECT_EQ(l.size(), 0u);
    l.integer(0);
    EXPECT_EQ(l.str(), "0");
}

}  // namespace
}  // namespace sim::world
