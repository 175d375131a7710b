#pragma once
// One eye's keratometry as an import hands it to the main window: flat and
// steep K in dioptres, their axes, and the flat and steep eccentricities.
// The readers and the importer spell its keys in four ways ("K flat",
// "K Flat", "KFlat", "k_flat" and the same for the other values); this
// record reads any of them once, where the import's result arrives, so that
// nothing after it deals with key spellings.

#include "utils/json_file.h"

#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace models {

struct KeratometryRecord {
    std::optional<double> k_flat;
    std::optional<double> k_steep;
    // The axes in degrees as the reader wrote them (a real number in its
    // shortest form, an integer or a text as it is): they fill text fields.
    std::optional<QString> axis_flat;
    std::optional<QString> axis_steep;
    std::optional<double> exc_flat;
    std::optional<double> exc_steep;

    bool empty() const;

    // Of the spellings present for a value, the first in the order above
    // decides; a null there, or a text that is no number where a number is
    // wanted, leaves the value out.
    static KeratometryRecord from_json(const json_file::Json& keratometry);
    static KeratometryRecord from_map(const QVariantMap& keratometry);
};

}  // namespace models

Q_DECLARE_METATYPE(models::KeratometryRecord)
