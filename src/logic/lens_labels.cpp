#include "logic/lens_labels.h"

namespace lens_labels {

bool is_toric(const QVariantMap& result)
{
    const auto it = result.constFind(QStringLiteral("T"));
    if (it == result.constEnd()) return false;
    QString text = it->toString().trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double t = text.toDouble(&ok);
    return ok && t > 0.0;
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
