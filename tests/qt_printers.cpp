/*
 * Renders Qt values as readable text in GoogleTest failure messages. Strings, string lists, byte
 * arrays and map keys all end in print_quoted, which does the escaping. Variants and maps call
 * each other, so a map nested in a variant is printed in full down to its leaves.
 */
#include "qt_printers.h"

#include <cstdio>
#include <ostream>

namespace {

// Quoted, with quotes, backslashes and control bytes escaped; bytes past
// ASCII kept as they are when keep_high, else escaped too.
void print_quoted(const QByteArray& bytes, bool keep_high, std::ostream* os)
{
    *os << '"';
    for (const char c : bytes) {
        // Plain char may be signed, and a negative byte would pass the u < 0x20 test and be
        // escaped even with keep_high set.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') *os << '\\' << c;
        else if (c == '\n') *os << "\\n";
        else if (c == '\r') *os << "\\r";
        else if (c == '\t') *os << "\\t";
        else if (u < 0x20 || u == 0x7f || (u > 0x7f && !keep_high)) {
            // Five bytes hold a backslash, x, two digits and the closing NUL: byte 0x1B gives
            // \x1B.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            *os << hex;
        } else {
            *os << c;
        }
    }
    *os << '"';
}

}  // namespace

void PrintTo(const QString& text, std::ostream* os)
{
    print_quoted(text.toUtf8(), true, os);
}

void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '{';
    for (int i = 0; i < list.size(); ++i) {
        *os << (i ? ", " : " ");
        PrintTo(list[i], os);
    }
    *os << (list.isEmpty() ? "}" : " }");
}

void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    // Decoding replaces malformed sequences, so bytes that are not UTF-8 come back changed and get
    // their high bytes escaped.
    print_quoted(bytes, QString::fromUtf8(bytes).toUtf8() == bytes, os);
}

void PrintTo(const QVariant& value, std::ostream* os)
{
    if (!value.isValid()) {
        *os << "QVariant(invalid)";
        return;
    }
    *os << "QVariant(" << value.typeName() << ", ";
    // Null is tested before the type, so a variant that reports null never prints as an empty
    // value.
    if (value.isNull()) *os << "null";
    else if (value.userType() == QMetaType::QStringList) PrintTo(value.toStringList(), os);
    else if (value.userType() == QMetaType::QByteArray) PrintTo(value.toByteArray(), os);
    else if (value.userType() == QMetaType::QVariantMap) PrintTo(value.toMap(), os);
    else if (value.userType() == QMetaType::QString) PrintTo(value.toString(), os);
    else if (value.canConvert<QString>()) *os << value.toString().toStdString();
    else *os << "...";
    *os << ')';
}

void PrintTo(const QVariantMap& map, std::ostream* os)
{
    *os << '{';
    for (auto it = map.begin(); it != map.end(); ++it) {
        *os << (it == map.begin() ? " " : ", ");
        PrintTo(it.key(), os);
        *os << ": ";
        PrintTo(it.value(), os);
    }
    *os << (map.isEmpty() ? "}" : " }");
}
