#pragma once
#include <QString>

namespace helpers {

// Path of one of the program's own data files ("assets/splash.png"), as
// compiled into it; a name it does not hold resolves in the working folder.
// When neither holds the file, callers decide what shows instead.
QString resource_path(const QString& relative_path);

}  // namespace helpers
