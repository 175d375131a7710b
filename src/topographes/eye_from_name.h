#pragma once
// The eye named by a file name, folder name or a zone of a device file.
// Eye words count only as whole tokens (maximal runs of letters), so
// "GOOD_OS" is the left eye and "ROSSI" names no eye.

#include <QString>
#include <optional>

namespace eye_from_name {

// Which words name an eye (combine with |).
enum Words : unsigned {
    Codes = 1u,    // OD, OS
    English = 2u,  // RIGHT, LEFT
    French = 4u,   // DROIT, GAUCHE, OG
    Letters = 8u,  // R, L (only where a reader names them)
    Default = Codes | English | French,
};

// What wins when the text names both eyes.
enum class Priority {
    FirstInText,  // the eye of the earliest token
    Right,        // OD as soon as any right-eye token exists
    Left,         // OS as soon as any left-eye token exists
};

// "OD", "OS", or nothing when no token names an eye. Letter case is ignored.
std::optional<QString> detect(const QString& text, unsigned words = Default,
                              Priority priority = Priority::FirstInText);

}  // namespace eye_from_name
