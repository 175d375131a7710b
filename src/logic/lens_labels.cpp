#include "logic/lens_labels.h"

#include "utils/number_format.h"

namespace lens_labels {

bool is_toric(const QVariantMap& result)
{
    const auto it = result.constFind(QStringLiteral("T"));
    if (it == result.constEnd()) return false;
    const std::optional<double> t = number_format::parse_field_text(it->toString());
    return t && *t > 0.0;
}

QString lens_type(const QVariantMap& result)
{
    return is_toric(result) ? QStringLiteral("VYR Night T") : QStringLiteral("VYR Night");
}

QString color_code(const QString& eye)
{
    return eye.compare(QLatin1String("OD"), Qt::CaseInsensitive) == 0 ? QStringLiteral("XOV")
                                                                       : QStringLiteral("XOB");
}

QString designation(const QVariantMap& result, const QString& eye)
{
    return lens_type(result) + QLatin1Char(' ') + color_code(eye);
}

}  // namespace lens_labels
