/*
 * Checks the conversions between doubles and text in number_format against tables of inputs and
 * exact expected results. Formatting and parsing meet in the first test, where finite values are
 * written as text and read back to an equal double. The rounding tests expect ties to go to the
 * even digit, both in text and in numeric results. The parsing tests set a strict reader against a
 * lenient one for field text, with an empty optional marking refused input.
 */
#include "utils/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

TEST(NumberFormat, ShortestRoundTripWithAtLeastOneDecimal)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Plain digits hold up to 1e15 and down to 0.0001; the rows at 1e16 and 1e-05 switch to an
    // exponent of at least two digits.
    const std::vector<std::pair<double, const char*>> cases = {
        {42.5, "42.5"},
        {30.0, "30.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.25, "-2.25"},
        {43.25, "43.25"},
        {90.0, "90.0"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e15, "1000000000000000.0"},
        {123456789012345.6, "123456789012345.6"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e100, "1e+100"},
        {0.0001, "0.0001"},
        {1e-05, "1e-05"},
        {-1.5e-07, "-1.5e-07"},
        {std::nan(""), "nan"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(number_format::shortest(value), QString::fromLatin1(text));
        // NaN and the infinities are left out because parse_decimal refuses "nan" and "inf".
        if (std::isfinite(value)) {
            // Reads back to the very same double.
            const auto back = number_format::parse_decimal(number_format::shortest(value));
            // Stops the test before an empty optional is dereferenced below.
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(*back, value);
        }
    }
}

TEST(NumberFormat, FixedRoundsTheExactValueTiesToEven)
{
    // 0.125 and 0.375 are exact in binary, so they are true ties and go to 0.12 and 0.38. 2.675 is
    // stored slightly below its decimal value, hence 2.67.
    const std::vector<std::tuple<double, int, const char*>> cases = {
        {42.25, 2, "42.25"}, {47.0, 2, "47.00"},  {10.5, 2, "10.50"},   {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},  {2.675, 2, "2.67"},  {-0.0, 2, "-0.00"},   {-0.5, 2, "-0.50"},
        {42.5, 0, "42"},     {43.5, 0, "44"},     {1.0 / 3, 4, "0.3333"},
    };
    for (const auto& [value, decimals, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(number_format::fixed(value, decimals), QString::fromLatin1(text));
    }
}

TEST(NumberFormat, RoundingHalvesGoToTheEvenNeighbour)
{
    const std::vector<std::pair<double, double>> whole = {
        {42.5, 42}, {43.5, 44}, {22.5, 22}, {67.5, 68}, {-2.5, -2}, {168.48, 168}, {52.5, 52}, {53.5, 54},
    };
    for (const auto& [value, rounded] : whole) EXPECT_EQ(number_format::round_half_even(value), rounded) << value;

    const std::vector<std::pair<double, double>> two_decimals = {
        {0.125, 0.12}, {0.375, 0.38}, {2.675, 2.67}, {-0.499999999999, -0.5}, {-2.2500000000001, -2.25},
    };
    for (const auto& [value, rounded] : two_decimals)
        EXPECT_EQ(number_format::round_to_decimals(value, 2), rounded) << value;
    // -0.0 == 0.0 holds, so only the sign bit shows that the minus survives.
    EXPECT_TRUE(std::signbit(number_format::round_to_decimals(-0.0, 2)));
}

TEST(NumberFormat, ParseDecimalAcceptsPlainNumbersOnly)
{
    // A number too large for a double, such as 1e999, must be refused, not returned as infinity.
    const std::vector<std::pair<const char*, std::optional<double>>> cases = {
        {"11.5", 11.5},     {" 11.8 ", 11.8},   {"-1", -1.0},      {"+2.5", 2.5},    {".5", 0.5},
        {"5.", 5.0},        {"1e2", 100.0},     {"1.5E-1", 0.15},  {"0", 0.0},       {"", std::nullopt},
        {"11,5", std::nullopt}, {"abc", std::nullopt}, {"1O", std::nullopt}, {"nan", std::nullopt},
        {"inf", std::nullopt},  {"1e999", std::nullopt}, {"1 2", std::nullopt}, {"1e", std::nullopt},
        {".", std::nullopt},    {"--1", std::nullopt},   {"+", std::nullopt},   {"0x10", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        // An empty optional never equals one holding 0.0, so refused text cannot pass for a zero.
        EXPECT_EQ(number_format::parse_decimal(QString::fromLatin1(text)), expected);
    }
}

TEST(NumberFormat, FieldTextTurnsCommasIntoPointsAndEmptyIntoZero)
{
    // "1,2,3" turns into "1.2.3", which is no number. Blank text gives 0.0 here, while
    // parse_decimal refuses "".
    const std::vector<std::pair<const char*, std::optional<double>>> cases = {
        {"11,5", 11.5}, {" 11,8 ", 11.8}, {"", 0.0}, {"   ", 0.0}, {"-0,25", -0.25},
        {"abc", std::nullopt}, {"1,2,3", std::nullopt}, {"1O", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(number_format::parse_field_text(QString::fromLatin1(text)), expected);
    }
}

}  // namespace
