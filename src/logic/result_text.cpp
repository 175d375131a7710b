#include "logic/result_text.h"

#include "logic/lens_labels.h"

#include <QStringList>

namespace result_text {

namespace {

QString text_of(const QVariantMap& result, const char* key)
{
    return result.value(QLatin1String(key)).toString();
}

}  // namespace

bool has_lens_values(const QVariantMap& result)
{
    return !text_of(result, "P").isEmpty() && !text_of(result, "S").isEmpty();
}

QString lens_code(const QVariantMap& result)
{
    return lens_labels::is_toric(result) ? QStringLiteral("VYRNT") : QStringLiteral("VYRN");
}

QString parameter_list(const QVariantMap& result)
{
    QStringList items;
    const auto add = [&](const char* key, const QString& label) {
        const QString value = text_of(result, key);
        if (!value.isEmpty()) items << label + value;
    };
    add("P", QStringLiteral("P: "));
    add("M", QStringLiteral("M: "));
    add("S", QStringLiteral("S: "));
    if (lens_labels::is_toric(result)) items << QStringLiteral("T: ") + text_of(result, "T");
    add("Diameter", QStringLiteral("\u2300: "));
    add("Zo", QStringLiteral("Zo: "));
    return items.join(QStringLiteral(", "));
}

QString copy_text(const QString& wearer_name, const QVariantMap& od, const QVariantMap& os)
{
    QStringList lines{wearer_name.trimmed(), QString()};
    if (has_lens_values(od)) {
        lines << QStringLiteral("OD : ") + lens_code(od) + QStringLiteral(" XOV")
              << QStringLiteral("Parameters : ") + parameter_list(od) << QString();
    }
    if (has_lens_values(os)) {
        lines << QStringLiteral("OS : ") + lens_code(os) + QStringLiteral(" XOB")
              << QStringLiteral("Parameters : ") + parameter_list(os);
    }
    return lines.join(QLatin1Char('\n')).trimmed();
}

}  // namespace result_text
