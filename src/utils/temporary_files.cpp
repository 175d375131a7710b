
/*
 * Creates files in the system's temporary folder and ties their removal to the object that shows
 * them. save_png() encodes a picture and hands the bytes to write_new(), whose path can then go to
 * remove_with() or discard(). Both of these ask is_temporary() first, so a path elsewhere is left
 * alone.
 */
#include "utils/png_writer.h"
#include "utils/temporary_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QObject>
#include <QTemporaryFile>

namespace temporary_files {

namespace {

// A child of the object that shows the file; taking it down removes the file.
class TiedFile : public QObject {
public:
    TiedFile(QObject* owner, const QString& path, const QString& role) : QObject(owner), path_(path)
    {
        setObjectName(QStringLiteral("temporary_file:") + role);
    }
    ~TiedFile() override { QFile::remove(path_); }
    const QString& path() const { return path_; }

private:
    QString path_;
};

}  // namespace

std::optional<QString> write_new(const QByteArray& bytes, const QString& prefix, const QString& suffix, QString* error)
{
    auto fail = [error](const QString& why) -> std::optional<QString> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (prefix.contains(QLatin1Char('/')) || suffix.contains(QLatin1Char('/')) || prefix.contains(QLatin1Char('\\')) ||
        suffix.contains(QLatin1Char('\\')))
        return fail(QStringLiteral("nom de fichier temporaire invalide"));
    QTemporaryFile file(QDir(QDir::tempPath()).filePath(prefix + QStringLiteral("XXXXXX") + suffix));
    // The file has to outlive this QTemporaryFile object, which would otherwise delete it on
    // return.
    file.setAutoRemove(false);
    if (!file.open()) return fail(file.errorString());
    const QString path = file.fileName();
    // write() may only fill a buffer, so a full disk can first show at flush(). The reason is
    // fetched before close(), which clears it.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    const QString why = file.errorString();
    file.close();
    if (!written) {
        QFile::remove(path);
        return fail(why.isEmpty() ? QStringLiteral("écriture impossible: ") + path : why);
    }
    return path;
}

std::optional<QString> save_png(const QImage& image, const QString& prefix, const QString& suffix, QString* error)
{
    const QByteArray png = png_writer::encode_rgb(image);
    if (png.isEmpty()) {
        if (error) *error = QStringLiteral("image vide");
        return std::nullopt;
    }
    return write_new(png, prefix, suffix, error);
}

bool is_temporary(const QString& path)
{
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    // Links are resolved on both sides, so a temporary folder reached through a link still
    // matches. Only direct children count: /tmp/a.png passes, /tmp/sub/a.png does not.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return !folder.isEmpty() && folder == QFileInfo(QDir::tempPath()).canonicalFilePath();
}

void discard(const QString& path)
{
    if (is_temporary(path)) QFile::remove(path);
}

void remove_with(QObject* owner, const QString& path, const QString& role)
{
    if (!owner || !is_temporary(path)) return;
    const QString name = QStringLiteral("temporary_file:") + role;
    const QString file = QFileInfo(path).absoluteFilePath();
    bool already = false;
    // Deleting a TiedFile also removes its file, which is how a role's old picture goes. Files
    // tied without a role do not replace one another and stay until the owner is destroyed.
    for (QObject* child : owner->findChildren<QObject*>(name, Qt::FindDirectChildrenOnly)) {
        auto* tied = dynamic_cast<TiedFile*>(child);
        if (!tied) continue;
        if (tied->path() == file) already = true;  // the same picture shown again keeps its file
        else if (!role.isEmpty()) delete tied;
    }
    if (!already) new TiedFile(owner, file, role);
}

}  // namespace temporary_files
