#pragma once
// The one place that writes and reads the system's JSON and other small
// files. Writes are atomic (a temporary file in the same folder, then a
// rename), so a crash never leaves a half-written file behind.

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace json_file {

using Json = nlohmann::ordered_json;  // also named in utils/json_fwd.h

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

// The room write_number needs: a number's text is at most 24 characters,
// but the characters after it, up to this many from out, may be overwritten.
constexpr size_t kNumberTextMax = 40;
// append_number's text written at out; returns the end of the text. For
// writers that lay out many numbers in a buffer of their own.
char* write_number(char* out, double value);

bool write_file_atomic(const QString& path, const QByteArray& bytes, int mode = 0644, QString* error = nullptr);
// A second name for a file just written with write_file_atomic: path
// becomes a hard link to `written` (put in place atomically, replacing any
// file of that name), so the bytes are not written and synced twice. Where
// the file system cannot link, bytes are written to path instead.
bool write_copy_atomic(const QString& path, const QString& written, const QByteArray& bytes, int mode = 0644,
                       QString* error = nullptr);
bool write_json(const QString& path, const Json& value, const WriteOptions& options = {}, QString* error = nullptr);

// Writes that need not hold up the one who asks for them. While a
// DeferredWrites lives on a thread, write_durable() calls made on that
// thread are queued to one worker thread instead of done at once: each is
// written and synced under a temporary name and only then renamed into
// place, so the file appears whole or not at all. Queued writes run in
// order; the process waits for them before it exits. A queued write that
// fails is said ("❌ ...") and kept for take_queued_write_failures().
class DeferredWrites {
public:
    DeferredWrites();
    ~DeferredWrites();  // later writes are done at once again; queued ones go on
    DeferredWrites(const DeferredWrites&) = delete;
    DeferredWrites& operator=(const DeferredWrites&) = delete;

    // Whether writes made on this thread are queued.
    static bool active();
    // Whether a write was queued on this thread while this one lived.
    bool queued_any() const;

private:
    bool outer_;
    unsigned long queued_before_;
};

// write_file_atomic of path, then, when copy_path is given,
// write_copy_atomic of copy_path from it: at once, or queued (see
// DeferredWrites). False with the reason in error (or copy_error) only for
// a write done at once.
bool write_durable(const QString& path, const QByteArray& bytes, int mode = 0644,
                   const QString& copy_path = QString(), QString* error = nullptr, QString* copy_error = nullptr);

struct QueuedWriteFailure {
    QString path;
    QString error;
};

// Blocks until every write queued so far has ended.
void wait_for_queued_writes();
// The queued writes that failed since the last call.
std::vector<QueuedWriteFailure> take_queued_write_failures();

// A dated path that names no file yet: the path itself, else the same name
// with "_2", "_3"... before ".json", so that two writes within one second
// never replace each other. The name is also claimed for the process, as a
// write may still wait in a queue (DeferredWrites). Every writer of a dated
// file name (pivots, analyses, orders) takes its path from here.
QString free_path(const QString& path);

// Parsed content, or nothing when the file is missing, unreadable or not JSON.
std::optional<Json> read_json(const QString& path, QString* error = nullptr);

}  // namespace json_file
