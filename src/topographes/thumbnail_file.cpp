/*
 * Encodes an image as PNG in memory first and then hands the bytes to temporary_files::write_new,
 * so a failed encoding returns before that call is reached.
 */
#include "topographes/thumbnail_file.h"
#include "utils/temporary_files.h"

#include <QBuffer>
#include <QDir>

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
    return temporary_files::write_new(bytes, QStringLiteral("topo_"), name_suffix, error);
}

}  // namespace thumbnail_file
