#pragma once
#include <QString>

namespace helpers {

// Path of one of the program's own data files ("assets/splash.png"), as
// compiled into it.
// Never checks that the file exists: callers decide what shows instead.
QString resource_path(const QString& relative_path);

}  // namespace helpers
