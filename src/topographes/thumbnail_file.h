#pragma once
// New, never-reused PNG files in the system's temporary folder for the
// readers' thumbnails, whose names end in a reader-specific suffix.

#include <QImage>
#include <QString>
#include <optional>

namespace thumbnail_file {

// Writes the picture to a new, uniquely named file in the temporary folder
// whose name ends with name_suffix (".png", "_keratron_OD.png"); the file is
// kept. Nothing, with the reason, when it cannot be written.
std::optional<QString> save_new_png(const QImage& image, const QString& name_suffix, QString* error = nullptr);

}  // namespace thumbnail_file
