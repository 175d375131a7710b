#include "utils/helpers.h"

#include "utils/paths.h"

namespace helpers {

QString resource_path(const QString& relative_path) { return paths::PROJECT_ROOT() + QLatin1Char('/') + relative_path; }

}  // namespace helpers
