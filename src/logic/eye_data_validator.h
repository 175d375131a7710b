#pragma once
// Which eyes the calculation runs for, and the refusals shown before it
// runs. An eye is active when its corneal diameter is a positive number and
// its two K are not both at the empty value 30.00; refraction and
// eccentricities play no part.

#include "core/calculation_engine.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace eye_data_validator {

using calculation_engine::EyeInputs;

// True when the eye ("OD" or "OS") is active. A missing K field counts as
// 30.0, a missing, empty or non-numeric diameter as 0.0.
bool has_valid_eye_data(const EyeInputs& inputs, const QString& eye = QStringLiteral("OD"));

// The same answer as has_valid_eye_data.
bool should_calculate_eye(const EyeInputs& inputs, const QString& eye = QStringLiteral("OD"));

// Active eye codes, right eye first: [], ["OD"], ["OS"] or ["OD", "OS"].
QStringList get_active_eyes(const EyeInputs& od, const EyeInputs& os);

// A warning box refusing the calculation. Title and lines are source texts
// for the translation tables; `detail` is appended untranslated after ": ".
struct Refusal {
    QString title;
    QStringList lines;
    QString detail;

    // The box text: each line translated, joined by line feeds, then the
    // detail when there is one.
    QString text(const std::function<QString(const QString&)>& translate) const;
};

// K steep below K flat (equal passes) on one of `eyes`, right eye first; a
// missing K field gives the "Validation Error" refusal. Nothing when fine.
std::optional<Refusal> check_keratometry_order(const EyeInputs& od, const EyeInputs& os, const QStringList& eyes);

struct EyeSelection {
    QStringList active_eyes;
    std::optional<Refusal> refusal;  // when set, nothing is calculated
};

// What the calculate button does before any formula: the active eyes, or
// "No Data" when there is none, or the K order refusal of an active eye.
EyeSelection select_eyes_for_calculation(const EyeInputs& od, const EyeInputs& os);

}  // namespace eye_data_validator
