/*
 * Discards the thumbnails an import does not show, and writes and reads keratometry records under
 * several key spellings. key is the one table of names, used by both record writers and by
 * read_value. ui_record stores formatted text and camel_record stores numbers or null; read_value
 * accepts text and numbers alike.
 */
#include "topographes/reader_result.h"

#include "utils/temporary_files.h"

#include <cmath>
#include <cstdio>

namespace reader_result {

// ui is a reference, so the result is looked at as it stands when this object dies and must
// outlive it. With kept equal to the OD picture, only the OS file is discarded.
UnshownThumbnails::~UnshownThumbnails()
{
    if (!ui) return;
    for (const auto& [eye, entry] : *ui)
        if (entry.image_path != kept) temporary_files::discard(entry.image_path);
}

}  // namespace reader_result

namespace keratometry {

using json_file::Json;

const char* key(Spelling spelling, Value value)
{
    // Rows follow the order of Spelling and columns that of Value, since both enums are used as
    // indices; a change to either enum must be made here too.
    static const char* const names[4][6] = {
        {"K flat", "K steep", "Axis flat", "Axis steep", "Exc flat", "Exc steep"},
        {"KFlat", "KSteep", "AxisFlat", "AxisSteep", "ExcFlat", "ExcSteep"},
        {"k_flat", "k_steep", "axis_flat", "axis_steep", "exc_flat", "exc_steep"},
        {"k_flat", "k_steep", "axe_flat", "axe_steep", "exc_f", "exc_s"},
    };
    return names[static_cast<int>(spelling)][static_cast<int>(value)];
}

namespace {

std::string two_decimals(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

std::string whole_degrees(double v)
{
    // Converting a NaN or an infinity to an integer is undefined, so both are written "nan" first.
    if (!std::isfinite(v)) return "nan";
    return std::to_string(static_cast<long long>(std::trunc(v)));
}

}  // namespace

Json ui_record(double k_flat, double k_steep, double axis_flat, double axis_steep, double exc_flat, double exc_steep)
{
    Json j = Json::object();
    j[key(Spelling::UI, Value::KFlat)] = two_decimals(k_flat);
    j[key(Spelling::UI, Value::KSteep)] = two_decimals(k_steep);
    j[key(Spelling::UI, Value::AxisFlat)] = whole_degrees(axis_flat);
    j[key(Spelling::UI, Value::AxisSteep)] = whole_degrees(axis_steep);
    j[key(Spelling::UI, Value::ExcFlat)] = two_decimals(exc_flat);
    j[key(Spelling::UI, Value::ExcSteep)] = two_decimals(exc_steep);
    return j;
}

Json camel_record(std::optional<double> k_flat, std::optional<double> k_steep, std::optional<double> axis_flat,
                  std::optional<double> axis_steep, std::optional<double> exc_flat, std::optional<double> exc_steep)
{
    Json j = Json::object();
    // Listed in the order of Value, because the loop casts the index to it; swapping two entries
    // would store values under the wrong keys.
    const std::optional<double>* values[] = {&k_flat, &k_steep, &axis_flat, &axis_steep, &exc_flat, &exc_steep};
    for (int i = 0; i < 6; ++i)
        j[key(Spelling::Camel, static_cast<Value>(i))] = *values[i] ? Json(**values[i]) : Json(nullptr);
    return j;
}

std::optional<double> read_value(const Json& record, Value value, std::initializer_list<Spelling> order)
{
    if (!record.is_object()) return std::nullopt;
    for (Spelling s : order) {
        const char* k = key(s, value);
        if (!record.contains(k)) continue;
        const Json& v = record.at(k);
        if (v.is_number()) return v.get<double>();
        if (v.is_string()) {
            QString text = QString::fromStdString(v.get<std::string>()).trimmed();
            // "42,25" becomes "42.25" and reads as 42.25, while "1,234.5" becomes "1.234.5" and
            // gives nothing.
            text.replace(QLatin1Char(','), QLatin1Char('.'));
            bool ok = false;
            const double d = text.toDouble(&ok);
            if (ok) return d;
        }
        // A key that is present settles the search even when its value is null or unreadable;
        // later spellings are not tried.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace keratometry
