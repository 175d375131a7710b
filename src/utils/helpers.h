#pragma once
#include <QString>

namespace helpers {

// Path of a data file installed beside the program ("assets/splash.png").
// Never checks that the file exists: callers decide what shows instead.
QString resource_path(const QString& relative_path);

}  // namespace helpers
