#pragma once
#include <QString>

namespace helpers {

// Text written in the sources (UTF-8: accents, emoji) as a QString; a file
// that shows such texts takes it with `using helpers::u8;`.
inline QString u8(const char* text) { return QString::fromUtf8(text); }

// Path of one of the program's own data files ("assets/splash.png"), as
// compiled into it; a name it does not hold resolves in the working folder.
// When neither holds the file, callers decide what shows instead.
QString resource_path(const QString& relative_path);

}  // namespace helpers
