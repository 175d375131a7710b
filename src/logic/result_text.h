#pragma once
// The plain-text block of lens parameters put on the clipboard for pasting
// into other programs.

#include "core/calculation_engine.h"

#include <QString>
#include <QVariantMap>

namespace result_text {

// A record takes part in the text only when both P and S are non-empty.
bool has_lens_values(const calculation_engine::LensResult& result);
bool has_lens_values(const QVariantMap& result);

// "VYRNT" for a toric lens, else "VYRN".
QString lens_code(const calculation_engine::LensResult& result);
QString lens_code(const QVariantMap& result);

// "P: 42.25, M: 1.50, S: 43.00, T: 0.75, ⌀: 10.60, Zo: 5mm": the values
// exactly as the record holds them; absent or empty ones are left out.
QString parameter_list(const calculation_engine::LensResult& result);
QString parameter_list(const QVariantMap& result);

// The wearer name, an empty line, then per eye that has lens values
// "OD: <code> XOV" / "OS: <code> XOB" and its "Parameters: " line,
// the eyes separated by an empty line; trimmed of blanks and line feeds.
// Equals the trimmed name alone when no eye has lens values.
QString copy_text(const QString& wearer_name, const calculation_engine::LensResult& od,
                  const calculation_engine::LensResult& os);
QString copy_text(const QString& wearer_name, const QVariantMap& od, const QVariantMap& os);

}  // namespace result_text
