#include "utils/helpers.h"

#include "utils/paths.h"

#include <QDir>
#include <QFileInfo>

namespace helpers {

QString resource_path(const QString& relative_path)
{
    const QString root = paths::PROJECT_ROOT();
    if (root != QStringLiteral(VYRN_SOURCE_DIR)) return QDir(root).filePath(relative_path);
    // Development tree: the working folder, or the source tree when the
    // program was started from elsewhere (a build folder, a test).
    const QString in_cwd = QDir::current().filePath(relative_path);
    if (QFileInfo::exists(in_cwd)) return in_cwd;
    const QString in_source = QDir(root).filePath(relative_path);
    return QFileInfo::exists(in_source) ? in_source : in_cwd;
}

}  // namespace helpers
