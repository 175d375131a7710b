#pragma once
// Texts of the LAN screens: the LAN dialog and status strip, and the role
// boxes (reconfiguration, role information). Each is an English and a
// Chinese table keyed by identifiers. Any other language reads the English
// table, so each screen of these widgets shows one language.

#include <QMap>
#include <QString>
#include <QStringList>

// The key's text in the language's table ("en" for any other language), the
// key itself when missing; {name} placeholders are filled from values.
QString get_network_text(const QString& key, const QString& language = QStringLiteral("en"),
                         const QMap<QString, QString>& values = {});
// Every key of the LAN dialog's table, sorted.
QStringList network_text_keys();

// A status or error text that the LAN client or a server reply carries (the
// protocol's fixed French texts) in the language's words; any other text,
// such as a system error, stays as it is.
QString network_message_text(const QString& message, const QString& language);

// The role boxes' table; the role functions that show them are in
// ui/network/network_reconfigure.h.
namespace network_reconfigure {

// The key's text in the language's table ("en" for any other language), the
// key itself when missing; `values` fill the {name} placeholders.
QString get_reconfig_text(const QString& key, const QString& language = QStringLiteral("en"),
                          const QMap<QString, QString>& values = {});

// Every key of that table, sorted.
QStringList reconfig_text_keys();

}  // namespace network_reconfigure
