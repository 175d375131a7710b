#pragma once
// GoogleTest printers for Qt's values, so that a failing comparison shows
// text instead of bytes ("2-byte object <43-00>" per character) and every
// item of a long list. Every test file gets them: tests/CMakeLists.txt
// includes this header ahead of each one. They are found by argument-
// dependent lookup, hence in the types' own (global) namespace.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <iosfwd>

// "text" as UTF-8, with quotes, backslashes and control characters escaped.
void PrintTo(const QString& text, std::ostream* os);
// { "a", "b" }, every item.
void PrintTo(const QStringList& list, std::ostream* os);
// As text when the bytes are UTF-8, else with \xNN for each byte past ASCII.
void PrintTo(const QByteArray& bytes, std::ostream* os);
// QVariant(type, value), or QVariant(type, null) / QVariant(invalid).
void PrintTo(const QVariant& value, std::ostream* os);
// { "key": QVariant(...), ... }
void PrintTo(const QVariantMap& map, std::ostream* os);
