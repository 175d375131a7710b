#pragma once
// Texts the support chat writes into a conversation itself (stored with its
// messages): an English and a Chinese table keyed by identifiers, read
// apart from the interface's tables. "zh" reads the Chinese table, any
// other language (the French setting too) the English one.

#include <QString>
#include <QStringList>

namespace chat_texts {

// The key's text in the language's table; the key itself when missing.
QString get_chat_text(const QString& key, const QString& language);

// Every key, in table order.
QStringList chat_text_keys();

}  // namespace chat_texts
