#pragma once
// The one place that writes and reads the system's JSON and other small
// files. Writes are atomic (a temporary file in the same folder, then a
// rename), so a crash never leaves a half-written file behind.

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace json_file {

using Json = nlohmann::ordered_json;

struct WriteOptions {
    int indent = 2;
    bool ensure_ascii = false;   // escape every non-ASCII character as \uXXXX
    int mode = 0644;             // permission bits of the file from its creation on
};

// Serialises as the files require: indent (",", ": " separators; compact
// "," and ":" with a negative indent), optional
// ASCII escaping (lower-case hex, surrogate pairs for emoji), floats in the
// shortest form that reads back to the same value (".0" kept on whole ones).
std::string dump(const Json& value, int indent = 2, bool ensure_ascii = false);

// For writers that stream a large part of a document themselves: the text
// dump() gives a value lying `depth` levels deep, and a float as dump()
// writes it, each appended to out.
void append_dump(std::string& out, const Json& value, int indent, bool ensure_ascii, int depth);
void append_number(std::string& out, double value);

bool write_file_atomic(const QString& path, const QByteArray& bytes, int mode = 0644, QString* error = nullptr);
// A second name for a file just written with write_file_atomic: path
// becomes a hard link to `written` (put in place atomically, replacing any
// file of that name), so the bytes are not written and synced twice. Where
// the file system cannot link, bytes are written to path instead.
bool write_copy_atomic(const QString& path, const QString& written, const QByteArray& bytes, int mode = 0644,
                       QString* error = nullptr);
bool write_json(const QString& path, const Json& value, const WriteOptions& options = {}, QString* error = nullptr);

// Parsed content, or nothing when the file is missing, unreadable or not JSON.
std::optional<Json> read_json(const QString& path, QString* error = nullptr);

}  // namespace json_file
