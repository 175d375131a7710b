#include "topographes/thumbnail_file.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryFile>

namespace thumbnail_file {

std::optional<QString> save_new_png(const QImage& image, const QString& name_suffix, QString* error)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        if (error) *error = QStringLiteral("PNG encoding failed");
        return std::nullopt;
    }
    QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("topo_XXXXXX") + name_suffix));
    file.setAutoRemove(false);
    if (!file.open()) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    const QString path = file.fileName();
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        if (error) *error = file.errorString();
        file.close();
        QFile::remove(path);
        return std::nullopt;
    }
    file.close();
    return path;
}

}  // namespace thumbnail_file
