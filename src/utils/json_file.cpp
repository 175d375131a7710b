#include "utils/json_file.h"

#include "utils/number_format.h"
#include "utils/progress_lines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace json_file {

namespace {

// The decimal digits of a positive finite double: digits[0..n) with value
// 0.digits * 10^decpt and no trailing zero. The array has room beyond the 17
// digits a double needs, so that they are copied by a fixed length.
struct Decimal {
    char digits[32];
    int n = 0;
    int decpt = 0;
};

constexpr char kDigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

// The 8 digits of v < 10^8, leading zeros included.
void put8(char* out, std::uint32_t v)
{
    const std::uint32_t hi = v / 10000, lo = v % 10000;
    std::memcpy(out, kDigitPairs + 2 * (hi / 100), 2);
    std::memcpy(out + 2, kDigitPairs + 2 * (hi % 100), 2);
    std::memcpy(out + 4, kDigitPairs + 2 * (lo / 100), 2);
    std::memcpy(out + 6, kDigitPairs + 2 * (lo % 100), 2);
}

// Measured values mostly have few digits (4.12 mm, 43.75 D), for which the
// general shortest search is needlessly slow. A decimal m / 10^k with at
// most 15 significant digits that reads back to a is the shortest text of a:
// two decimals of at most 15 digits never read as the same normal double, so
// the shortest one (which has no more digits) is that one. The read-back is
// checked exactly: m and 10^k are exact doubles, so m / 10^k is rounded once,
// as reading the text rounds it. False when a has no such decimal.
bool short_decimal(double a, Decimal& d)
{
    if (!(a >= 1e-7 && a < 1e15)) return false;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &a, sizeof bits);
    const int e2 = static_cast<int>((bits >> 52) & 0x7ff) - 1023;  // a in [2^e2, 2^(e2+1))
    // floor(log10(a)) or one less: 1233 / 4096 is just below log10(2).
    const int e10 = e2 >= 0 ? e2 * 1233 / 4096 : -((-e2 * 1233 + 4095) / 4096);
    int k = std::clamp(14 - e10, 0, 22);  // decimals for 15 significant digits
    double scaled = a * number_format::kExactPowersOfTen[k];
    if (scaled >= 1e15 && k > 0) scaled = a * number_format::kExactPowersOfTen[--k];
    else if (scaled < 1e14 && k < 22) scaled = a * number_format::kExactPowersOfTen[++k];
    if (!(scaled < 9007199254740992.0)) return false;  // 2^53: m must be exact
    const std::uint64_t m = static_cast<std::uint64_t>(scaled + 0.5);
    if (m == 0 || static_cast<double>(m) / number_format::kExactPowersOfTen[k] != a) return false;
    // m < 10^16: its 16 digits, then those between the leading and trailing zeros.
    char all[32];
    put8(all, static_cast<std::uint32_t>(m / 100000000));
    put8(all + 8, static_cast<std::uint32_t>(m % 100000000));
    int first = 0, last = 16;
    while (all[first] == '0') ++first;
    while (all[last - 1] == '0') --last;
    if (last - first > 15) return false;
    std::memcpy(d.digits, all + first, 16);
    d.n = last - first;
    d.decpt = 16 - first - k;
    return true;
}

// Any other double: the library's shortest scientific form ("4.5e-07",
// "1.2345e+16"), taken apart.
void shortest_decimal(double a, Decimal& d)
{
    char buf[64];
    const char* const end = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific).ptr;
    const char* const e = static_cast<const char*>(std::memchr(buf, 'e', static_cast<size_t>(end - buf)));
    d.digits[0] = buf[0];
    d.n = 1;
    if (buf[1] == '.') {
        const int more = static_cast<int>(e - buf - 2);
        std::memcpy(d.digits + 1, buf + 2, static_cast<size_t>(more));
        d.n += more;
    }
    int exponent = 0;
    for (const char* p = e + 2; p < end; ++p) exponent = exponent * 10 + (*p - '0');
    d.decpt = (e[1] == '-' ? -exponent : exponent) + 1;
}

void append_double(std::string& out, double v)
{
    char buf[kNumberTextMax];
    out.append(buf, static_cast<size_t>(write_number(buf, v) - buf));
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

// Shortest text that reads back to the same double, laid out as the files
// have always had it: fixed notation for exponents -4..15 with ".0" kept on
// whole values, otherwise "1e-05" / "1.5e+16". nlohmann's own float output is
// not always the shortest form, hence this.
char* write_number(char* out, double v)
{
    if (!std::isfinite(v)) {  // JSON has no NaN or infinity
        std::memcpy(out, "null", 4);
        return out + 4;
    }
    if (std::signbit(v)) *out++ = '-';
    const double a = std::fabs(v);
    Decimal d;
    if (a == 0) {
        d.digits[0] = '0';
        d.n = d.decpt = 1;
    } else if (!short_decimal(a, d)) {
        shortest_decimal(a, d);
    }
    // Digits are copied by a fixed length (17, the most a double has) and
    // what lies past the text is overwritten later or left unused: out has
    // room for that (kNumberTextMax).
    const int n = d.n, decpt = d.decpt;
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {  // 0.00ddd
            std::memcpy(out, "0.000", 5);
            out += 2 - decpt;
            std::memcpy(out, d.digits, 17);
            return out + n;
        }
        std::memcpy(out, d.digits, 17);
        if (decpt >= n) {  // ddd00.0
            std::memset(out + n, '0', 16);
            out += decpt;
            std::memcpy(out, ".0", 2);
            return out + 2;
        }
        out[decpt] = '.';  // dd.ddd
        std::memcpy(out + decpt + 1, d.digits + decpt, 16);
        return out + n + 1;
    }
    *out++ = d.digits[0];
    if (n > 1) {
        *out++ = '.';
        std::memcpy(out, d.digits + 1, 16);
        out += n - 1;
    }
    const int e = decpt - 1;
    std::memcpy(out, e < 0 ? "e-" : "e+", 2);
    out += 2;
    const int magnitude = std::abs(e);  // 1 .. 324
    if (magnitude >= 100) *out++ = static_cast<char>('0' + magnitude / 100);
    std::memcpy(out, kDigitPairs + 2 * (magnitude % 100), 2);
    return out + 2;
}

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

QString free_path(const QString& path)
{
    static std::mutex lock;
    static QSet<QString> claimed;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const bool json = absolute.endsWith(QLatin1String(".json"));
    const QString stem = json ? absolute.chopped(5) : absolute;
    const QString extension = json ? QStringLiteral(".json") : QString();
    const std::lock_guard<std::mutex> guard(lock);
    // Bounded: past that many files of one second something else is wrong,
    // and the last name is replaced as before.
    QString candidate = absolute;
    for (int n = 2; n <= 1000 && (claimed.contains(candidate) || QFileInfo::exists(candidate)); ++n)
        candidate = stem + QLatin1Char('_') + QString::number(n) + extension;
    claimed.insert(candidate);
    return candidate;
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
