/*
 * Converts doubles to text and back using to_chars and from_chars. fixed() hands whatever it
 * cannot lay out to shortest(), round_to_decimals() goes through fixed()'s text, and
 * parse_field_text() normalises its input before parse_decimal() checks the grammar. Nothing is
 * shared between calls, so their order is free.
 */
#include "utils/number_format.h"

#include "utils/json_file.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace number_format {

QString shortest(double value)
{
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // The same layout as the files' numbers (fixed for exponents -4..15,
    // ".0" on whole values, otherwise "1e-05" / "1.5e+16").
    char text[json_file::kNumberTextMax];
    return QString::fromLatin1(text, static_cast<int>(json_file::write_number(text, value) - text));
}

QString fixed(double value, int decimals)
{
    if (!std::isfinite(value)) return shortest(value);
    // to_chars is exact and independent of the process locale, unlike printf.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // The longest double has 309 integer digits; with a sign and a point, 89 decimals still fit in
    // 400 characters. Beyond the buffer the text may carry an exponent instead.
    if (res.ec != std::errc()) return shortest(value);
    return QString::fromLatin1(buf, static_cast<int>(res.ptr - buf));
}

double round_half_even(double value)
{
    // Default rounding mode: to nearest, ties to even.
    return std::nearbyint(value);
}

double round_to_decimals(double value, int decimals)
{
    if (!std::isfinite(value)) return value;
    // Rounding through the text avoids the error of scaling by a power of ten: 2.675 is stored
    // slightly below itself, so two decimals give 2.67.
    const std::string text = fixed(value, decimals).toStdString();
    double out = value;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

std::optional<double> parse_decimal(const QString& text)
{
    const std::string s = text.trimmed().toStdString();
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // from_chars rejects a leading '+', so the sign is kept out of its range and applied at the
    // end; "-0" thus gives -0.0.
    const std::size_t number_start = i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        ++i;
        ++int_digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            ++i;
            ++frac_digits;
        }
    }
    // Rejects "", "-" and ".", which hold no digit.
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            ++i;
            ++exp_digits;
        }
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;

    double value = 0.0;
    const char* first = s.data() + number_start;
    const char* last = s.data() + s.size();
    const auto res = std::from_chars(first, last, value, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != last || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::optional<double> parse_field_text(const QString& text)
{
    QString cleaned = text;
    // "1,234" therefore reads as 1.234, while "1,234.5" gets two points and is refused.
    cleaned.replace(QLatin1Char(','), QLatin1Char('.'));
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty()) return 0.0;
    return parse_decimal(cleaned);
}

}  // namespace number_format
