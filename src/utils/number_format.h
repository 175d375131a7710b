#pragma once
// Number <-> text conventions shared by every module: lens values as fixed
// two-decimal texts, echoed inputs and numbers inside messages in their
// shortest round-trip form, and the reading of decimal numbers typed into
// free-text fields (a comma counts as a decimal point).

#include <QString>
#include <optional>

namespace number_format {

// 10^0 .. 10^22, the powers of ten a double holds exactly: m / 10^k with m
// below 2^53 is then rounded once, as reading the decimal text rounds it.
inline constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Shortest decimal text that reads back to the same double, always with a
// decimal part or an exponent: 42.5 -> "42.5", 30 -> "30.0", -0.0 -> "-0.0",
// 1e16 -> "1e+16", 1e-5 -> "1e-05"; "nan", "inf", "-inf" for non-finite values.
QString shortest(double value);

// Fixed-point text with the given number of decimals, the exact double value
// rounded to the nearer text, a tie to the even last digit: 42.125 -> "42.12".
QString fixed(double value, int decimals = 2);

// Nearest whole number, halves to the even neighbour (42.5 -> 42, 43.5 -> 44),
// on the double as given.
double round_half_even(double value);

// The exact double value rounded to the nearer number of that many decimals,
// a tie to the even last digit (what fixed() writes, read back).
double round_to_decimals(double value, int decimals);

// A finite decimal number: optional blanks, an optional sign, digits with at
// most one point (".5" and "5." included), an optional exponent, optional
// blanks. Anything else (commas, "nan", "inf", overflow) gives nothing.
std::optional<double> parse_decimal(const QString& text);

// The reading of a free-text numeric field: every comma becomes a point and
// surrounding blanks are removed; an empty text gives 0.0, a text that is
// not a number gives nothing.
std::optional<double> parse_field_text(const QString& text);

}  // namespace number_format
