#pragma once
// The lens designation shown on the result cards, stored with history
// entries and printed in reports: a line name and a per-eye colour code.

#include "core/calculation_engine.h"

#include <QString>
#include <QVariantMap>

namespace lens_labels {

// True when the lens's T, trimmed and with a comma read as a decimal point,
// is a number above 0. A missing or unreadable T is not toric.
bool is_toric(const calculation_engine::LensResult& result);
bool is_toric(const QVariantMap& result);

// "VYR Night T" for a toric lens, else "VYR Night".
QString lens_type(const calculation_engine::LensResult& result);
QString lens_type(const QVariantMap& result);

// "XOV" for the right eye ("OD", any letter case), "XOB" for any other code.
QString color_code(const QString& eye);

// lens_type and color_code joined by a blank: "VYR Night T XOB".
QString designation(const calculation_engine::LensResult& result, const QString& eye);
QString designation(const QVariantMap& result, const QString& eye);

// A parameter's name before its value ("P:", "Diameter:"): "Diameter" and
// "Zo" are words of the interface language, P, M, S and T the lens's letters.
QString parameter_label(const QString& parameter);

}  // namespace lens_labels
