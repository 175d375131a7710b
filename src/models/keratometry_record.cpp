/*
 * Reads one eye's keratometry from JSON or from a Qt map into a typed record. Both readers supply
 * only a lookup that turns a key into a number, a text or both, and build then applies the same
 * spelling order and picks the form each field needs. K values and eccentricities take the number,
 * axes take the text.
 */
#include "models/keratometry_record.h"

#include "utils/number_format.h"

#include <cmath>
#include <functional>

namespace models {

namespace {

// One value's spellings, in the order that decides when several are there.
struct Spellings {
    const char* names[4];
};

const Spellings kKFlat{{"K flat", "K Flat", "KFlat", "k_flat"}};
const Spellings kKSteep{{"K steep", "K Steep", "KSteep", "k_steep"}};
const Spellings kAxisFlat{{"Axis flat", "Axis Flat", "AxisFlat", "axis_flat"}};
const Spellings kAxisSteep{{"Axis steep", "Axis Steep", "AxisSteep", "axis_steep"}};
const Spellings kExcFlat{{"Exc flat", "Exc Flat", "ExcFlat", "exc_flat"}};
const Spellings kExcSteep{{"Exc steep", "Exc Steep", "ExcSteep", "exc_steep"}};

// A value as the record keeps it: a number, or its text.
struct Found {
    std::optional<double> number;
    QString text;
};

using Lookup = std::function<std::optional<Found>(const char* key)>;

// The first spelling present; nothing when none is, or when that one holds null.
std::optional<Found> first_of(const Spellings& spellings, const Lookup& lookup)
{
    // Presence decides, not usefulness: with "K flat" null and "k_flat" 43.5, the null is returned
    // and the flat K stays unset.
    for (const char* name : spellings.names)
        if (auto found = lookup(name)) return found;
    return std::nullopt;
}

std::optional<double> finite(double value)
{
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// The lookup is called during this function only, so the readers can capture their argument by
// reference.
KeratometryRecord build(const Lookup& lookup)
{
    const auto number = [&](const Spellings& spellings) -> std::optional<double> {
        const auto found = first_of(spellings, lookup);
        return found ? found->number : std::nullopt;
    };
    const auto text = [&](const Spellings& spellings) -> std::optional<QString> {
        const auto found = first_of(spellings, lookup);
        // A null QString marks a value that was present but had no text to take.
        if (!found || found->text.isNull()) return std::nullopt;
        return found->text;
    };
    KeratometryRecord record;
    record.k_flat = number(kKFlat);
    record.k_steep = number(kKSteep);
    record.axis_flat = text(kAxisFlat);
    record.axis_steep = text(kAxisSteep);
    record.exc_flat = number(kExcFlat);
    record.exc_steep = number(kExcSteep);
    return record;
}

// A text read as a number the way the window's spin boxes took one.
std::optional<double> number_in(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? finite(value) : std::nullopt;
}

}  // namespace

bool KeratometryRecord::empty() const
{
    return !k_flat && !k_steep && !axis_flat && !axis_steep && !exc_flat && !exc_steep;
}

// Anything but an object gives an empty record instead of an exception.
KeratometryRecord KeratometryRecord::from_json(const json_file::Json& keratometry)
{
    if (!keratometry.is_object()) return {};
    return build([&](const char* key) -> std::optional<Found> {
        const auto it = keratometry.find(key);
        if (it == keratometry.end()) return std::nullopt;
        Found found;
        // Every JSON number is a real here, integers too ("12.0").
        if (it->is_number()) {
            found.number = finite(it->get<double>());
            found.text = number_format::shortest(it->get<double>());
        } else if (it->is_string()) {
            found.text = QString::fromStdString(it->get<std::string>());
            found.number = number_in(found.text);
        } else if (it->is_boolean()) {
            // A boolean fills both forms, so true gives 1.0 to a number field and "true" to an
            // axis.
            found.number = it->get<bool>() ? 1.0 : 0.0;
            found.text = it->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
        }
        return found;  // null: present, and nothing to take
    });
}

// Differs from from_json in how whole numbers are spelled: an integer 12 in the map keeps the text
// "12", where JSON gives "12.0".
KeratometryRecord KeratometryRecord::from_map(const QVariantMap& keratometry)
{
    return build([&](const char* key) -> std::optional<Found> {
        const auto it = keratometry.constFind(QLatin1String(key));
        if (it == keratometry.constEnd()) return std::nullopt;
        Found found;
        const QVariant& value = *it;
        // Returning the blank Found, not nullopt, makes the key count as present, so later
        // spellings are not tried.
        if (value.isNull() || !value.isValid()) return found;
        if (value.type() == QVariant::Double) {
            found.number = finite(value.toDouble());
            found.text = number_format::shortest(value.toDouble());
        } else {
            found.text = value.toString();
            bool ok = false;
            const double number = value.toDouble(&ok);
            // Text that does not convert keeps its text form and leaves the number unset, so it
            // can still fill an axis.
            if (ok) found.number = finite(number);
        }
        return found;
    });
}

}  // namespace models
