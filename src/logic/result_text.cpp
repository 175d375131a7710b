/*
 * Formats lens results as plain text: parameter_list builds one eye's comma-separated values, and
 * copy_text puts them under the wearer name for the eyes that has_lens_values accepts. The map
 * overloads convert with LensResult::from_map and call the same code.
 */
#include "logic/result_text.h"

#include "logic/lens_labels.h"

#include <QStringList>

namespace result_text {

using calculation_engine::LensResult;

bool has_lens_values(const LensResult& result) { return !result.P.isEmpty() && !result.S.isEmpty(); }

bool has_lens_values(const QVariantMap& result) { return has_lens_values(LensResult::from_map(result)); }

QString lens_code(const LensResult& result)
{
    return lens_labels::is_toric(result) ? QStringLiteral("VYRNT") : QStringLiteral("VYRN");
}

QString lens_code(const QVariantMap& result) { return lens_code(LensResult::from_map(result)); }

QString parameter_list(const LensResult& result)
{
    QStringList items;
    const auto add = [&](const QString& value, const QString& label) {
        if (!value.isEmpty()) items << label + value;
    };
    add(result.P, QStringLiteral("P: "));
    add(result.M, QStringLiteral("M: "));
    add(result.S, QStringLiteral("S: "));
    // T follows a stricter rule than the other values: "0.00" is not empty, yet it is left out
    // because the lens is not toric.
    if (lens_labels::is_toric(result)) items << QStringLiteral("T: ") + result.T;
    add(result.Diameter, QStringLiteral("\u2300: "));
    add(result.Zo, QStringLiteral("Zo: "));
    return items.join(QStringLiteral(", "));
}

QString parameter_list(const QVariantMap& result) { return parameter_list(LensResult::from_map(result)); }

QString copy_text(const QString& wearer_name, const LensResult& od, const LensResult& os)
{
    // With an empty name the text starts at the first eye, because the final trim removes the
    // leading line feeds. It also drops the blank line after OD when OS is absent.
    QStringList lines{wearer_name.trimmed(), QString()};
    if (has_lens_values(od)) {
        lines << QStringLiteral("OD: ") + lens_code(od) + QStringLiteral(" XOV")
              << QStringLiteral("Parameters: ") + parameter_list(od) << QString();
    }
    if (has_lens_values(os)) {
        lines << QStringLiteral("OS: ") + lens_code(os) + QStringLiteral(" XOB")
              << QStringLiteral("Parameters: ") + parameter_list(os);
    }
    return lines.join(QLatin1Char('\n')).trimmed();
}

QString copy_text(const QString& wearer_name, const QVariantMap& od, const QVariantMap& os)
{
    return copy_text(wearer_name, LensResult::from_map(od), LensResult::from_map(os));
}

}  // namespace result_text
