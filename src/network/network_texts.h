#pragma once
// Texts of the LAN dialog and of the LAN status strip: an English and a
// Chinese table keyed by identifiers. Any other language reads the English
// table, so each screen of these widgets shows one language.

#include <QMap>
#include <QString>

// The key's text in the language's table ("en" for any other language), the
// key itself when missing; {name} placeholders are filled from values.
QString get_network_text(const QString& key, const QString& language = QStringLiteral("en"),
                         const QMap<QString, QString>& values = {});

// A status or error text that the LAN client or a server reply carries (the
// protocol's fixed French texts) in the language's words; any other text,
// such as a system error, stays as it is.
QString network_message_text(const QString& message, const QString& language);
