#pragma once
// The setup wizard's own English and Simplified Chinese texts. The wizard
// runs before the interface language exists, so it does not use the main
// translation tables.

#include <QMap>
#include <QString>

#include <utility>
#include <vector>

namespace setup_wizard_i18n {

// Key and text, in table order.
using TextTable = std::vector<std::pair<QString, QString>>;

// "en" and "zh" to their table; both have the same keys in the same order.
const QMap<QString, TextTable>& TRANSLATIONS();

// The text of `key` in `lang` (English when the language is unknown, the key
// itself when the key is). Each {name} whose name is given in `values` is
// replaced by its value.
QString get_text(const QString& key, const QString& lang = QStringLiteral("en"),
                 const QMap<QString, QString>& values = {});

// (code, label) pairs in display order.
std::vector<std::pair<QString, QString>> get_available_languages();

}  // namespace setup_wizard_i18n
