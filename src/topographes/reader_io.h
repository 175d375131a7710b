#pragma once
// File access and text helpers shared by the topographer readers. Every
// reader reads its whole file through read_file_bytes, which refuses files
// larger than the reader's bound before allocating anything.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace reader_io {

// A missing file (the path is in the message).
class FileNotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Content that does not have the expected form.
class ValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole file. Throws FileNotFoundError when it does not exist (or is a
// folder), std::runtime_error when it cannot be read or exceeds max_bytes.
QByteArray read_file_bytes(const QString& path, qint64 max_bytes);

// UTF-8 text with the bytes that do not decode dropped.
QString decode_utf8_lossy(const QByteArray& bytes);

// Lines split at "\r\n", "\r" or "\n", line ends removed.
QStringList split_lines(const QString& text);

// A finite decimal number with optional surrounding blanks; nothing else.
std::optional<double> parse_number(const QString& text);

// The message a failed number conversion carries.
QString not_a_number_message(const QString& text);

// Bytes as a printable literal: b'EX\x00M'.
QString bytes_repr(const QByteArray& bytes);

}  // namespace reader_io
