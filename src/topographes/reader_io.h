#pragma once
// File access and text helpers shared by the topographer readers. Every
// reader reads its whole file through read_file_bytes, which refuses files
// larger than the reader's bound before allocating anything.

#include "topographes/reader_refusal.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <stdexcept>

namespace reader_io {

// A missing file (the path is among the reason's values).
class FileNotFoundError : public reader_refusal::Refused {
public:
    using Refused::Refused;
};

// Content that does not have the expected form.
class ValueError : public reader_refusal::Refused {
public:
    using Refused::Refused;
};

// The whole file. Throws FileNotFoundError when it does not exist (or is a
// folder), reader_refusal::Refused when it cannot be read or exceeds
// max_bytes.
QByteArray read_file_bytes(const QString& path, qint64 max_bytes);

// How long and how many the lines of a text file may be.
struct TextShape {
    qint64 max_line_bytes = 64 * 1024;
    qint64 max_lines = 0;  // 0: any number
};

// read_file_bytes for text: the lines are followed as the bytes come in,
// and the reading stops with ValueError at the first line longer than
// shape.max_line_bytes or past shape.max_lines, so a file of one line of
// millions of values costs no more than the bound. Lines end at "\n", "\r"
// or "\r\n".
QByteArray read_text_file(const QString& path, qint64 max_bytes, const TextShape& shape);


// The names a folder directly holds, files and sub-folders alike.
QStringList folder_entries(const QString& folder);
// Whether one of the names ends with the suffix, in any letter case.
bool any_entry_ends_with(const QStringList& entries, const QString& suffix);
// A folder path replaced by its first entry (by name) ending with the
// extension in any case; any other path, or a folder without one, unchanged.
QString first_file_with_extension(const QString& path, const QString& extension);
// Whether the path ends with the extension, or is a folder directly holding
// an entry that does (any letter case).
bool has_extension_or_holds_one(const QString& path, const QString& extension);

// Throws ValueError when the XML document holds a stretch of more than
// max_bytes bytes without a "<" (an element's text or a tag), before the
// document is parsed: the parser would hold such a text whole, twice.
void check_markup_runs(const QByteArray& document, qint64 max_bytes);

// Calls take(field) for every non-empty field of text between separator
// characters, in order and without copying; stops as soon as take returns
// false, so a reader can refuse an over-long line at its bound instead of
// splitting all of it first. Returns whether every field was taken.
template <typename IsSeparator, typename Take>
bool for_each_field(QStringView text, IsSeparator is_separator, Take&& take)
{
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && !is_separator(text[i])) continue;
        if (i > start && !take(text.mid(start, i - start))) return false;
        start = i + 1;
    }
    return true;
}

inline bool is_blank(QChar c) { return c.isSpace(); }
inline bool is_line_end(QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); }

// UTF-8 text with the bytes that do not decode dropped.
QString decode_utf8_lossy(const QByteArray& bytes);

// Lines split at "\r\n", "\r" or "\n", line ends removed.
QStringList split_lines(const QString& text);

// A finite decimal number with optional surrounding blanks; nothing else.
std::optional<double> parse_number(const QString& text);

// The double std::from_chars reads from [first, last) when it holds a plain
// decimal ("44.75", "-0.5", "12": an optional minus, digits, at most one
// point between digits), found without its general search, for files of
// thousands of such numbers. False, value untouched, for any other text.
bool read_plain_decimal(const char* first, const char* last, double& value);

// The console line of a failed number conversion in an index row.
QString not_a_number_message(const QString& text);

// Bytes as a printable literal: b'EX\x00M'.
QString bytes_repr(const QByteArray& bytes);

}  // namespace reader_io
