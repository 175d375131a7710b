/*
 * Copies pictures into a folder beside the main database, decides which stored paths may be
 * deleted, and builds the label of an image type. The folder is derived from the database path, so
 * copying and the deletion rule share the same root.
 */
#include "utils/entry_images.h"

#include "core/translation_manager.h"
#include "utils/database.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <stdexcept>

namespace entry_images {

namespace {

QString data_folder() { return QFileInfo(database::DB_PATH()).absolutePath(); }

[[noreturn]] void fail(const QString& text) { throw std::runtime_error(text.toStdString()); }

}  // namespace

QString images_folder() { return QDir(data_folder()).filePath(QStringLiteral("images")); }

QString copy_into_images_folder(const QString& source)
{
    const QFileInfo info(source);
    if (!info.isFile()) fail(QStringLiteral("not a file: ") + source);
    const QString folder = images_folder();
    if (!QDir().mkpath(folder)) fail(QStringLiteral("cannot create ") + folder);

    const QString suffix = info.suffix();
    // Only the last extension is kept: "scan.tar.gz" becomes "<uuid>.gz". The random name keeps
    // two sources of the same name apart.
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() +
                         (suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix);
    const QString target = QDir(folder).filePath(name);

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) fail(source + QStringLiteral(": ") + in.errorString());
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) fail(target + QStringLiteral(": ") + out.errorString());
    // Copies 64 KiB at a time, so a large picture is never held whole in memory.
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        // An empty read alone is not a failure; the error state tells them apart.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            out.cancelWriting();
            fail(source + QStringLiteral(": ") + in.errorString());
        }
        if (out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            fail(target + QStringLiteral(": ") + out.errorString());
        }
    }
    if (!out.commit()) fail(target + QStringLiteral(": ") + out.errorString());

    // Keep the original's times, as a plain file copy with metadata would.
    QFile copy(target);
    // Best effort: if this fails the copy stands with its new times. ReadWrite matters, since
    // WriteOnly would empty the file.
    if (copy.open(QIODevice::ReadWrite)) {
        copy.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
        copy.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
    }
    return target;
}

bool removable_data_file(const QString& path)
{
    const QFileInfo info(path);
    // isFile() follows links, so the link test is needed as well.
    if (path.isEmpty() || info.isSymLink() || !info.isFile()) return false;
    const QString root = QFileInfo(data_folder()).canonicalFilePath();
    const QString file = info.canonicalFilePath();
    // Canonical paths resolve ".." and linked folders. The added slash stops "/data2/a.png" from
    // passing for root "/data".
    return !root.isEmpty() && file.startsWith(root + QLatin1Char('/'));
}

QString type_label(const QString& image_type)
{
    // "OD fluo" keeps "OD " and translates "fluo"; a type without a blank is returned unchanged.
    const int blank = image_type.indexOf(QLatin1Char(' '));
    if (blank < 0) return image_type;
    return image_type.left(blank + 1) + core::translate_text(image_type.mid(blank + 1));
}

}  // namespace entry_images
