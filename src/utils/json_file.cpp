#include "utils/json_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <charconv>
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
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const auto e_pos = sci.find('e');
    std::string mantissa = sci.substr(0, e_pos);
    const int exponent = std::stoi(sci.substr(e_pos + 1));
    const bool negative = !mantissa.empty() && mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    const int decpt = exponent + 1;  // value = 0.digits * 10^decpt
    if (negative) out += '-';
    if (decpt > -4 && decpt <= 16) {
        const int n = static_cast<int>(digits.size());
        if (decpt <= 0) {
            out += "0.";
            out.append(static_cast<size_t>(-decpt), '0');
            out += digits;
        } else if (decpt >= n) {
            out += digits;
            out.append(static_cast<size_t>(decpt - n), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<size_t>(decpt));
            out += '.';
            out += digits.substr(static_cast<size_t>(decpt));
        }
        return;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    const int e = decpt - 1;
    out += e < 0 ? "e-" : "e+";
    const std::string e_text = std::to_string(std::abs(e));
    if (e_text.size() < 2) out += '0';
    out += e_text;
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
            if (!first) out += pretty ? "," : ", ";
            first = false;
            newline(depth + 1);
            out += Json(it.key()).dump(-1, ' ', ensure_ascii, Json::error_handler_t::replace);
            out += ": ";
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
            if (!first) out += pretty ? "," : ", ";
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
