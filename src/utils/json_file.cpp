#include "utils/json_file.h"

#include "utils/progress_lines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace json_file {

namespace {

// Shortest text that reads back to the same double, laid out as the files
// have always had it: fixed notation for exponents -4..15 with ".0" kept on
// whole values, otherwise "1e-05" / "1.5e+16". nlohmann's own float output is
// not always the shortest form, hence this.
void append_double(std::string& out, double v)
{
    if (!std::isfinite(v)) {
        out += "null";  // JSON has no NaN or infinity
        return;
    }
    // Shortest scientific form, then laid out without any allocation.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    const char* const end = res.ptr;
    const bool negative = *p == '-';
    if (negative) ++p;
    char digits[32];
    int n = 0;
    while (p < end && *p != 'e') {
        if (*p != '.') digits[n++] = *p;
        ++p;
    }
    int exponent = 0;
    bool exp_negative = false;
    if (p < end) ++p;  // 'e'
    if (p < end && (*p == '-' || *p == '+')) exp_negative = *p++ == '-';
    while (p < end) exponent = exponent * 10 + (*p++ - '0');
    if (exp_negative) exponent = -exponent;
    const int decpt = exponent + 1;  // value = 0.digits * 10^decpt
    if (negative) out += '-';
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            out += "0.";
            out.append(static_cast<size_t>(-decpt), '0');
            out.append(digits, static_cast<size_t>(n));
        } else if (decpt >= n) {
            out.append(digits, static_cast<size_t>(n));
            out.append(static_cast<size_t>(decpt - n), '0');
            out += ".0";
        } else {
            out.append(digits, static_cast<size_t>(decpt));
            out += '.';
            out.append(digits + decpt, static_cast<size_t>(n - decpt));
        }
        return;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits + 1, static_cast<size_t>(n - 1));
    }
    const int e = decpt - 1;
    out += e < 0 ? "e-" : "e+";
    const int magnitude = std::abs(e);
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
}

// Printable ASCII without quote or backslash is written as it stands; any
// other text goes through the library's escaping.
bool plain_text(const std::string& s)
{
    for (const char c : s)
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
    return true;
}

void append_string(std::string& out, const std::string& s, bool ensure_ascii)
{
    if (plain_text(s)) {
        out += '"';
        out += s;
        out += '"';
        return;
    }
    out += Json(s).dump(-1, ' ', ensure_ascii, Json::error_handler_t::replace);
}

void append_value(std::string& out, const Json& value, int indent, bool ensure_ascii, int depth)
{
    const bool pretty = indent >= 0;
    auto newline = [&](int level) {
        if (!pretty) return;
        out += '\n';
        out.append(static_cast<size_t>(indent * level), ' ');
    };
    switch (value.type()) {
    case Json::value_t::object: {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ',';
            first = false;
            newline(depth + 1);
            append_string(out, it.key(), ensure_ascii);
            out += pretty ? ": " : ":";
            append_value(out, it.value(), indent, ensure_ascii, depth + 1);
        }
        newline(depth);
        out += '}';
        return;
    }
    case Json::value_t::array: {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ',';
            first = false;
            newline(depth + 1);
            append_value(out, item, indent, ensure_ascii, depth + 1);
        }
        newline(depth);
        out += ']';
        return;
    }
    case Json::value_t::number_float:
        append_double(out, value.get<double>());
        return;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        return;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        return;
    case Json::value_t::string:
        append_string(out, value.get_ref<const std::string&>(), ensure_ascii);
        return;
    default:
        out += value.dump(-1, ' ', ensure_ascii, Json::error_handler_t::replace);
        return;
    }
}

}  // namespace

std::string dump(const Json& value, int indent, bool ensure_ascii)
{
    std::string out;
    append_value(out, value, indent, ensure_ascii, 0);
    return out;
}

void append_dump(std::string& out, const Json& value, int indent, bool ensure_ascii, int depth)
{
    append_value(out, value, indent, ensure_ascii, depth);
}

void append_number(std::string& out, double value) { append_double(out, value); }

bool write_file_atomic(const QString& path, const QByteArray& bytes, int mode, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) return fail(QStringLiteral("cannot make folder %1").arg(info.absolutePath()));

    QByteArray tmpl = QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
    const int fd = ::mkstemp(tmpl.data());  // created 0600: never readable by others, even briefly
    if (fd < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
    auto cleanup = [&](const QString& why) {
        ::close(fd);
        ::unlink(tmpl.constData());
        return fail(why);
    };
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return cleanup(QString::fromLocal8Bit(std::strerror(errno)));
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return cleanup(QString::fromLocal8Bit(std::strerror(errno)));
        }
        p += n;
        left -= n;
    }
    if (::fsync(fd) != 0) return cleanup(QString::fromLocal8Bit(std::strerror(errno)));
    if (::close(fd) != 0) {
        ::unlink(tmpl.constData());
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (::rename(tmpl.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(tmpl.constData());
        return fail(why);
    }
    return true;
}

bool write_copy_atomic(const QString& path, const QString& written, const QByteArray& bytes, int mode, QString* error)
{
    const QFileInfo info(path);
    const QByteArray source = QFile::encodeName(written);
    struct stat st{};
    // Only a file that still holds the bytes may be shared.
    if (::stat(source.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == bytes.size() &&
        QDir().mkpath(info.absolutePath())) {
        const QByteArray target = QFile::encodeName(info.absoluteFilePath());
        for (int attempt = 0; attempt < 8; ++attempt) {
            const QByteArray link_name = QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".") +
                                         QByteArray::number(static_cast<qulonglong>(::getpid())) + '.' +
                                         QByteArray::number(attempt);
            if (::link(source.constData(), link_name.constData()) != 0) {
                if (errno == EEXIST) continue;
                break;  // no links here: write the bytes
            }
            if (::rename(link_name.constData(), target.constData()) == 0) {
                ::unlink(link_name.constData());  // left only when path already named this very file
                return true;
            }
            ::unlink(link_name.constData());
            break;
        }
    }
    return write_file_atomic(path, bytes, mode, error);
}

bool write_json(const QString& path, const Json& value, const WriteOptions& options, QString* error)
{
    const std::string text = dump(value, options.indent, options.ensure_ascii);
    return write_file_atomic(path, QByteArray::fromStdString(text), options.mode, error);
}

std::optional<Json> read_json(const QString& path, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = f.errorString();
        return std::nullopt;
    }
    const QByteArray data = f.readAll();
    try {
        return Json::parse(data.constBegin(), data.constEnd());
    } catch (const std::exception& e) {
        if (error) *error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

}  // namespace json_file

namespace json_file {

namespace {

thread_local bool g_deferring = false;
// Writes queued on this thread so far: a scope tells whether it queued any.
thread_local unsigned long g_queued_here = 0;

// The file, then its copy (made even when the file could not be written).
bool write_both(const QString& path, const QByteArray& bytes, int mode, const QString& copy_path, QString* error,
                QString* copy_error)
{
    bool ok = write_file_atomic(path, bytes, mode, error);
    if (!copy_path.isEmpty() && !write_copy_atomic(copy_path, path, bytes, mode, copy_error)) ok = false;
    return ok;
}

struct QueuedWrite {
    QString path;
    QByteArray bytes;
    int mode = 0644;
    QString copy_path;
};

// One worker writes the queued files in order. Destroyed at exit, it first
// finishes what was queued: an import right before the end is not lost.
class WriteQueue {
public:
    ~WriteQueue()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    void push(QueuedWrite write)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        pending_.push_back(std::move(write));
        wake_.notify_one();
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return pending_.empty() && !busy_; });
    }

    std::vector<QueuedWriteFailure> take_failures()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(failures_, {});
    }

private:
    void run()
    {
        for (;;) {
            QueuedWrite write;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
                if (pending_.empty()) return;
                write = std::move(pending_.front());
                pending_.pop_front();
                busy_ = true;
            }
            std::vector<QueuedWriteFailure> failed;
            QString error, copy_error;
            if (!write_both(write.path, write.bytes, write.mode, write.copy_path, &error, &copy_error)) {
                if (!error.isEmpty()) failed.push_back({write.path, error});
                if (!copy_error.isEmpty()) failed.push_back({write.copy_path, copy_error});
            }
            for (const QueuedWriteFailure& f : failed)
                progress_lines::say(QStringLiteral("❌ Écriture impossible (%1) : %2").arg(f.path, f.error));
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                failures_.insert(failures_.end(), failed.begin(), failed.end());
                busy_ = false;
            }
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<QueuedWrite> pending_;
    std::vector<QueuedWriteFailure> failures_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

WriteQueue& write_queue()
{
    static WriteQueue queue;
    return queue;
}

}  // namespace

DeferredWrites::DeferredWrites() : outer_(g_deferring), queued_before_(g_queued_here)
{
    write_queue();  // made before any caller's statics, so it outlives them
    g_deferring = true;
}

DeferredWrites::~DeferredWrites() { g_deferring = outer_; }

bool DeferredWrites::active() { return g_deferring; }

bool DeferredWrites::queued_any() const { return g_queued_here != queued_before_; }

bool write_durable(const QString& path, const QByteArray& bytes, int mode, const QString& copy_path, QString* error,
                   QString* copy_error)
{
    if (g_deferring) {
        write_queue().push({path, bytes, mode, copy_path});
        ++g_queued_here;
        return true;
    }
    return write_both(path, bytes, mode, copy_path, error, copy_error);
}

void wait_for_queued_writes() { write_queue().wait(); }

std::vector<QueuedWriteFailure> take_queued_write_failures() { return write_queue().take_failures(); }

}  // namespace json_file
