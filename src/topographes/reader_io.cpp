/*
 * Loads whole files under a byte limit and turns their bytes into text, lines and numbers for the
 * readers. Both loading routes share the same opening checks, read at most one byte beyond the
 * limit and test the device error before returning; the text route also passes each piece through
 * a line counter that keeps its state between pieces. Refusals travel as exceptions carrying a
 * reason, while number parsing reports failure through its return value. The remaining helpers
 * look up folder entries by suffix and format bytes or messages for display.
 */
#include "topographes/reader_io.h"

#include "utils/number_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace reader_io {

namespace {

using reader_refusal::Code;
using reader_refusal::reason;
using reader_refusal::refuse;

// The file opened for reading after the checks every reader shares.
void open_bounded(QFile& file, const QString& path, qint64 max_bytes)
{
    // An empty path and a folder count as missing, not unreadable. The size test here refuses a
    // large file before any read, but callers still have to check what they actually receive,
    // since the file may grow after this point.
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || info.isDir()) throw FileNotFoundError(reason(Code::FileNotFound, path));
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) refuse(Code::FileUnreadable, path, file.errorString());
    const qint64 size = file.size();
    if (size > max_bytes) refuse(Code::FileTooLarge, path, size, max_bytes);
}

// The file grew past the bound while it was read.
[[noreturn]] void too_large(const QString& path, qint64 read, qint64 max_bytes)
{
    refuse(Code::FileTooLarge, path, read, max_bytes);
}

// A failed read yields fewer bytes or none, just as the end of the file does. Only the device
// error tells them apart, so this has to run before the bytes are returned.
void check_read(const QFile& file, const QString& path)
{
    if (file.error() != QFileDevice::NoError) refuse(Code::FileUnreadable, path, file.errorString());
}

// Follows the lines of a text as its bytes come in, in pieces or at once.
class LineShape {
public:
    explicit LineShape(const TextShape& shape) : shape_(shape) {}

    void feed(const char* p, qint64 n)
    {
        for (qint64 i = 0; i < n; ++i) {
            const char c = p[i];
            // The flag outlives the call, so a "\r\n" cut between two pieces still ends one line,
            // not two.
            if (c == '\n' && after_cr_) {  // the second half of "\r\n"
                after_cr_ = false;
                continue;
            }
            after_cr_ = c == '\r';
            // A line is counted at its first byte, even when that byte is its line end. Blank
            // lines therefore count, and a final line end opens no further line: "a\r\n\nb" and
            // "a\r\n\nb\n" both have three.
            if (!in_line_) {
                in_line_ = true;
                length_ = 0;
                // The increment comes first so that lines_ stays right for the LineTooLong reason
                // even when max_lines is 0 and sets no limit.
                if (++lines_ > shape_.max_lines && shape_.max_lines > 0)
                    throw ValueError(reason(Code::TooManyLines, shape_.max_lines));
            }
            if (c == '\n' || c == '\r') {
                in_line_ = false;
                continue;
            }
            if (++length_ > shape_.max_line_bytes)
                throw ValueError(reason(Code::LineTooLong, lines_, shape_.max_line_bytes));
        }
    }

private:
    TextShape shape_;
    qint64 lines_ = 0, length_ = 0;
    bool in_line_ = false, after_cr_ = false;
};

}  // namespace

QByteArray read_file_bytes(const QString& path, qint64 max_bytes)
{
    QFile file;
    open_bounded(file, path, max_bytes);
    // Read at most one byte past the bound, in case the file grows meanwhile.
    QByteArray bytes = file.read(max_bytes + 1);
    if (bytes.size() > max_bytes) too_large(path, bytes.size(), max_bytes);
    check_read(file, path);
    return bytes;
}

QByteArray read_text_file(const QString& path, qint64 max_bytes, const TextShape& shape)
{
    QFile file;
    open_bounded(file, path, max_bytes);
    LineShape lines(shape);
    QByteArray bytes;
    constexpr qint64 kPiece = 256 * 1024;
    for (;;) {
        // At the top of the loop bytes holds at most max_bytes, so at least one byte is requested
        // and an empty piece can only mean the end or an error.
        const QByteArray piece = file.read(std::min(kPiece, max_bytes + 1 - bytes.size()));
        if (piece.isEmpty()) break;
        // The piece is checked before it is appended, so a refused line stops the reading without
        // the buffer growing further.
        lines.feed(piece.constData(), piece.size());
        bytes += piece;
        if (bytes.size() > max_bytes) too_large(path, bytes.size(), max_bytes);
    }
    check_read(file, path);
    return bytes;
}

void check_markup_runs(const QByteArray& document, qint64 max_bytes)
{
    const char* p = document.constData();
    const char* const end = p + document.size();
    while (p < end) {
        // Searching one byte beyond the limit separates a run of exactly max_bytes from a longer
        // one. With max_bytes 4, "abcd<" passes because the "<" is the fifth byte, while "abcde<"
        // is refused. A shorter window without a "<" is the end of the document and is accepted.
        const qint64 room = std::min<qint64>(end - p, max_bytes + 1);
        const void* found = std::memchr(p, '<', static_cast<size_t>(room));
        if (!found) {
            if (room > max_bytes) throw ValueError(reason(Code::XmlRunTooLong, max_bytes));
            return;
        }
        p = static_cast<const char*>(found) + 1;
    }
}

QString decode_utf8_lossy(const QByteArray& bytes)
{
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    // Undecodable bytes become null characters, which the removal below takes out together with
    // any nulls the file really held.
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull | QTextCodec::IgnoreHeader);
    QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    text.remove(QChar(0));
    return text;
}

// Blank lines are kept as empty strings so that positions in the list match lines in the text. A
// final line end adds no extra entry, and empty text gives an empty list.
QStringList split_lines(const QString& text)
{
    QStringList lines;
    int start = 0;
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            lines << text.mid(start, i - start);
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) ++i;
            start = i + 1;
        }
    }
    if (start < n) lines << text.mid(start);
    return lines;
}

std::optional<double> parse_number(const QString& text)
{
    return number_format::parse_decimal(text);
}

bool read_plain_decimal(const char* first, const char* last, double& value)
{
    // The digits m and decimals k give m / 10^k, rounded once as from_chars
    // rounds the text, since m (at most 2^53) and 10^k are exact doubles.
    const bool negative = first < last && *first == '-';
    const char* const digits_from = negative ? first + 1 : first;
    std::uint64_t m = 0;
    int digits = 0, decimals = 0;
    bool point = false;
    for (const char* p = digits_from; p < last; ++p) {
        if (*p >= '0' && *p <= '9') {
            // Nineteen digits always fit in 64 bits, so m cannot overflow before the 2^53 test
            // below. Leading zeros count towards the nineteen.
            if (++digits > 19) return false;
            m = m * 10 + static_cast<std::uint64_t>(*p - '0');
            // Adds 1 only once the point has been seen. "-44.75" ends with m = 4475 and decimals =
            // 2, giving 4475 / 100 = 44.75 before the sign is applied.
            decimals += point;
        } else if (*p == '.' && !point && p > digits_from && p + 1 < last) {
            point = true;
        } else {
            return false;
        }
    }
    if (digits == 0 || m > (std::uint64_t{1} << 53) || decimals > 22) return false;
    const double v = static_cast<double>(m) / number_format::kExactPowersOfTen[decimals];
    value = negative ? -v : v;
    return true;
}

QString not_a_number_message(const QString& text)
{
    return QStringLiteral("could not convert string to float: '%1'").arg(text);
}

QString bytes_repr(const QByteArray& bytes)
{
    QString out = QStringLiteral("b'");
    for (const char ch : bytes) {
        // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed and
        // would not print as two hex digits, such as \xe9.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == '\'') {
            out += QLatin1Char('\\');
            out += QLatin1Char(static_cast<char>(c));
        } else if (c == '\t') {
            out += QLatin1String("\\t");
        } else if (c == '\n') {
            out += QLatin1String("\\n");
        } else if (c == '\r') {
            out += QLatin1String("\\r");
        } else if (c >= 32 && c < 127) {
            out += QLatin1Char(static_cast<char>(c));
        } else {
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        }
    }
    out += QLatin1Char('\'');
    return out;
}

QStringList folder_entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool any_entry_ends_with(const QStringList& entries, const QString& suffix)
{
    return std::any_of(entries.begin(), entries.end(),
                       [&](const QString& e) { return e.endsWith(suffix, Qt::CaseInsensitive); });
}

QString first_file_with_extension(const QString& path, const QString& extension)
{
    const QFileInfo info(path);
    if (!info.isDir()) return path;
    const QDir dir(path);
    // Sorting by name makes the choice repeatable. Hidden entries are not listed, and a matching
    // sub-folder can be returned, which open_bounded then reports as not found.
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name))
        if (name.endsWith(extension, Qt::CaseInsensitive)) return dir.filePath(name);
    return path;
}

bool has_extension_or_holds_one(const QString& path, const QString& extension)
{
    if (QFileInfo(path).isDir()) return any_entry_ends_with(folder_entries(path), extension);
    return path.endsWith(extension, Qt::CaseInsensitive);
}

}  // namespace reader_io
