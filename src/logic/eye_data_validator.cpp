/*
 * Decides, before any formula runs, which eyes are calculated and whether the run is refused.
 * select_eyes_for_calculation first collects the active eyes, and with none it returns the "No
 * Data" refusal at once; otherwise it checks the K order of the active eyes alone. One refusal
 * stops the whole run, so a single eye with its K in the wrong order also holds back the other
 * one.
 */
#include "logic/eye_data_validator.h"

#include "utils/logger_config.h"
#include "utils/number_format.h"

namespace eye_data_validator {
namespace {

const logger_config::ModuleLogger logger("logic.eye_data_validator");

double corneal_diameter_of(const EyeInputs& in)
{
    if (!in.corneal_diameter) return 0.0;
    return number_format::parse_field_text(*in.corneal_diameter).value_or(0.0);
}

}  // namespace

bool has_valid_eye_data(const EyeInputs& inputs, const QString& eye)
{
    // An empty or unreadable diameter has become 0.0 by now, so this one test covers it along with
    // zero and negative ones.
    if (corneal_diameter_of(inputs) <= 0) {
        logger()->info((QStringLiteral("[") + eye + QStringLiteral("] Pas de diamètre cornéen - œil non calculable"))
                           .toStdString());
        return false;
    }
    const double k_flat = inputs.k_flat.value_or(30.0);
    const double k_steep = inputs.k_steep.value_or(30.0);
    // Only the pair 30.00 and 30.00 counts as untouched. Flat 30.00 with steep 43.50 is active and
    // passes the order check; flat 43.50 with steep 30.00 is active too and is refused there.
    return !(k_flat == 30.0 && k_steep == 30.0);
}

bool should_calculate_eye(const EyeInputs& inputs, const QString& eye)
{
    return has_valid_eye_data(inputs, eye);
}

QStringList get_active_eyes(const EyeInputs& od, const EyeInputs& os)
{
    QStringList eyes;
    if (has_valid_eye_data(od, QStringLiteral("OD"))) eyes << QStringLiteral("OD");
    if (has_valid_eye_data(os, QStringLiteral("OS"))) eyes << QStringLiteral("OS");
    QString listed = QStringLiteral("AUCUN");
    if (!eyes.isEmpty()) {
        QStringList quoted;
        for (const QString& e : eyes) quoted << QLatin1Char('\'') + e + QLatin1Char('\'');
        listed = QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    logger()->info((QStringLiteral("👁️ Yeux actifs pour calcul: ") + listed).toStdString());
    return eyes;
}

QString Refusal::text(const std::function<QString(const QString&)>& translate) const
{
    QStringList translated;
    // Each line is translated by itself, so it must match its own key in the translation tables;
    // the detail follows the last line and stays as written.
    for (const QString& line : lines) translated << translate(line);
    QString out = translated.join(QLatin1Char('\n'));
    if (!detail.isEmpty()) out += QStringLiteral(": ") + detail;
    return out;
}

std::optional<Refusal> check_keratometry_order(const EyeInputs& od, const EyeInputs& os, const QStringList& eyes)
{
    struct Eye {
        const char* code;
        const EyeInputs* inputs;
        const char* title;
        const char* message;
    };
    const Eye order[] = {
        {"OD", &od, "Right Eye Keratometry (OD)", "K Steep must be greater than K Flat for the right eye (OD)."},
        {"OS", &os, "Left Eye Keratometry (OS)", "K Steep must be greater than K Flat for the left eye (OS)."},
    };
    for (const Eye& e : order) {
        const QString code = QString::fromLatin1(e.code);
        // An eye that is not active may hold any K values without blocking the other.
        if (!eyes.contains(code)) continue;
        const EyeInputs& in = *e.inputs;
        // For an eye from get_active_eyes this means one K is missing and the other is not 30.0,
        // since a missing K counts as 30.0 in the activity test.
        if (!in.k_flat || !in.k_steep) {
            const QString& missing = in.k_flat ? calculation_engine::field::k_steep : calculation_engine::field::k_flat;
            return Refusal{QStringLiteral("Validation Error"), {QStringLiteral("Unable to validate KFlat/KSteep values")},
                           QStringLiteral("Widget ") + calculation_engine::eye_title(code) + QLatin1Char('_')
                               + missing + QStringLiteral(" non trouvé")};
        }
        if (*in.k_steep < *in.k_flat)
            return Refusal{QString::fromLatin1(e.title), {QString::fromLatin1(e.message)}, QString()};
    }
    return std::nullopt;
}

EyeSelection select_eyes_for_calculation(const EyeInputs& od, const EyeInputs& os)
{
    EyeSelection selection;
    selection.active_eyes = get_active_eyes(od, os);
    if (selection.active_eyes.isEmpty()) {
        selection.refusal = Refusal{QStringLiteral("No Data"),
                                    {QStringLiteral("No valid data found for either eye."),
                                     QStringLiteral("Please enter values for at least one eye.")},
                                    QString()};
        return selection;
    }
    selection.refusal = check_keratometry_order(od, os, selection.active_eyes);
    return selection;
}

}  // namespace eye_data_validator
