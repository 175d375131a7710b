#pragma once
// The update offer's own English and Chinese texts, keyed by identifiers.
// The offer is shown at start-up with whatever language text it is handed,
// so it reads Chinese for the Chinese codes below and English for any other.

#include <QString>
#include <QStringList>

namespace update_texts {

// "zh", "zh_CN", "zh-CN" or "chinese".
bool is_chinese(const QString& language);

// The text of a key in Chinese or English; an unknown key is returned as it is.
QString text_for(const QString& key, bool chinese);

// Every key, sorted.
QStringList keys();

}  // namespace update_texts
