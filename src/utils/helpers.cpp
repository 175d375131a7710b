#include "utils/helpers.h"

#include "utils/paths.h"

#include <QDir>
#include <QFileInfo>

namespace helpers {

QString resource_path(const QString& relative_path)
{
    // The program's own files are compiled in; any other name is looked up in
    // the working folder.
    const QString bundled = paths::PROJECT_ROOT() + QLatin1Char('/') + relative_path;
    return QFileInfo::exists(bundled) ? bundled : QDir::current().filePath(relative_path);
}

}  // namespace helpers
