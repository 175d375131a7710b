#pragma once
// The interface's translation tables and the saved interface language.
//
// Every user-facing text is written once in its source language and looked
// up by that very text in the English or the Chinese table. The French
// setting has no table: it shows the source texts as written. The tables
// are UTF-8 JSON compiled into the program (resources/translations/).

#include <QHash>
#include <QMap>
#include <QString>

namespace translations {

using Table = QHash<QString, QString>;

// The language file, relative to the process's working folder and resolved
// at each read and write.
constexpr char LANGUAGE_FILE[] = "user_lang.txt";

// "fr", "en" or "zh", compared exactly.
bool is_language_code(const QString& code);

// What joins a label to its value in the language's own typography: ": "
// in English, the full-width "：" in Chinese, " : " in French (the source
// texts, and any other code).
QString label_separator(const QString& lang_code);

// `text` with each {name} whose name is in `values` replaced by its value:
// the placeholders of the tables keyed by identifiers (see the README).
QString fill_placeholders(QString text, const QMap<QString, QString>& values);

// The table's text for `key`, or the key itself (the source text) when the
// table has none: how a screen holding its own table reads a text.
QString text_in(const Table& table, const QString& key);

// The shared, constant tables (built on first use; readable from any thread).
const Table& translations_en();
const Table& translations_zh();

// The English table for "en", the Chinese one for "zh" (the shared tables
// themselves), an empty table for any other code.
const Table& get_translations(const QString& lang_code);

// The saved interface language: the language file's text, trimmed, when it
// is exactly "fr", "en" or "zh"; "zh" otherwise (missing, unreadable, not
// UTF-8, anything else). A read failure is printed, never raised.
QString load_language();

// Writes the code alone (UTF-8, no line end) into the language file,
// replacing it atomically. A failure is printed, never raised.
void save_language(const QString& lang_code);

// Qt's own texts (standard buttons, message boxes, file dialogs) in the
// interface language: Chinese for "zh", French for the source-text setting
// "fr", Qt's built-in English for "en". Replaces what an earlier call
// installed; does nothing before the application object exists. False when
// the language's catalogue cannot be loaded (Qt then stays in English).
bool install_toolkit_translations(const QString& lang_code);

}  // namespace translations
