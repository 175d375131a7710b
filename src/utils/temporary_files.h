#pragma once
// The one way to make a temporary file: a new, never-reused name in the
// system's temporary folder, written whole or not at all, and removed when
// the label or dialog that shows it goes.

#include <QByteArray>
#include <QString>
#include <optional>

class QImage;
class QObject;

namespace temporary_files {

// Writes the bytes to a new file of the temporary folder named
// prefix + six random characters + suffix ("topo_", ".png"). The file is kept
// until removed. Nothing, with the reason, when it cannot be written; no
// partial file is left behind then.
std::optional<QString> write_new(const QByteArray& bytes, const QString& prefix, const QString& suffix,
                                 QString* error = nullptr);

// A PNG of the picture in such a file.
std::optional<QString> save_png(const QImage& image, const QString& prefix = QStringLiteral("topo_"),
                                const QString& suffix = QStringLiteral(".png"), QString* error = nullptr);

// True for a file that write_new made (a name in the temporary folder);
// only such files are ever removed by remove_with.
bool is_temporary(const QString& path);

// Removes a file that write_new made and nobody shows; any other path is
// left alone.
void discard(const QString& path);

// The file goes when owner is destroyed; with a role, also as soon as another
// file is tied to owner under that role (the picture a label shows is
// replaced). Paths outside the temporary folder are left alone.
void remove_with(QObject* owner, const QString& path, const QString& role = QString());

}  // namespace temporary_files
