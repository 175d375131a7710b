/*
 * Derives the lens name and the eye's colour code from a result: is_toric reads T, lens_type picks
 * the name from that, and designation appends color_code. The map overloads convert through
 * LensResult::from_map first, so both forms follow one rule.
 */
#include "logic/lens_labels.h"

#include "core/translation_manager.h"
#include "utils/number_format.h"

namespace lens_labels {

using calculation_engine::LensResult;

bool is_toric(const LensResult& result)
{
    // A T of "0,75" reads as 0.75 and is toric; "0.00" and negative numbers are not.
    const std::optional<double> t = number_format::parse_field_text(result.T);
    return t && *t > 0.0;
}

bool is_toric(const QVariantMap& result) { return is_toric(LensResult::from_map(result)); }

QString lens_type(const LensResult& result)
{
    return is_toric(result) ? QStringLiteral("VYR Night T") : QStringLiteral("VYR Night");
}

QString lens_type(const QVariantMap& result) { return lens_type(LensResult::from_map(result)); }

QString color_code(const QString& eye)
{
    return eye.compare(QLatin1String("OD"), Qt::CaseInsensitive) == 0 ? QStringLiteral("XOV")
                                                                       : QStringLiteral("XOB");
}

QString designation(const LensResult& result, const QString& eye)
{
    return lens_type(result) + QLatin1Char(' ') + color_code(eye);
}

QString designation(const QVariantMap& result, const QString& eye)
{
    return designation(LensResult::from_map(result), eye);
}

QString parameter_label(const QString& parameter)
{
    const QString label = parameter + QLatin1Char(':');
    // The translation key includes the colon, as in "Diameter:", and the name must match in letter
    // case.
    if (parameter == QLatin1String("Diameter") || parameter == QLatin1String("Zo")) return core::translate_text(label);
    return label;
}

}  // namespace lens_labels
