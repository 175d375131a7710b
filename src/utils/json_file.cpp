#include "utils/json_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace json_file {

std::string dump(const Json& value, int indent, bool ensure_ascii)
{
    return value.dump(indent, ' ', ensure_ascii, Json::error_handler_t::replace);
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
