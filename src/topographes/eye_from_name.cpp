/*
 * Splits text into runs of letters, maps each run through eye_of_token, and settles texts that
 * name both eyes by the given priority. One pass records the earliest eye and whether either side
 * occurred, and the answer is chosen only after the whole text has been read.
 */
#include "topographes/eye_from_name.h"

namespace eye_from_name {

namespace {

// 1 for a right-eye word, -1 for a left-eye word, 0 otherwise.
int eye_of_token(const QString& token, unsigned words)
{
    const QString t = token.toUpper();
    if (words & Codes) {
        if (t == QLatin1String("OD")) return 1;
        if (t == QLatin1String("OS")) return -1;
    }
    if (words & English) {
        if (t == QLatin1String("RIGHT")) return 1;
        if (t == QLatin1String("LEFT")) return -1;
    }
    if (words & French) {
        if (t == QLatin1String("DROIT")) return 1;
        if (t == QLatin1String("GAUCHE") || t == QLatin1String("OG")) return -1;
    }
    if (words & Letters) {
        if (t == QLatin1String("R")) return 1;
        if (t == QLatin1String("L")) return -1;
    }
    return 0;
}

}  // namespace

std::optional<QString> detect(const QString& text, unsigned words, Priority priority)
{
    bool right = false;
    bool left = false;
    int first = 0;
    int i = 0;
    const int n = text.size();
    while (i < n) {
        // Digits, underscores and other non-letters only separate tokens, so "OD2" still yields
        // the token "OD".
        if (!text.at(i).isLetter()) {
            ++i;
            continue;
        }
        int j = i;
        while (j < n && text.at(j).isLetter()) ++j;
        const int eye = eye_of_token(text.mid(i, j - i), words);
        if (eye != 0 && first == 0) first = eye;
        right = right || eye > 0;
        left = left || eye < 0;
        i = j;
    }
    // With "left_OD", first is -1 and both flags are set: FirstInText gives OS, Right gives OD. A
    // priority whose side is absent leaves first in charge.
    int chosen = first;
    if (priority == Priority::Right && right) chosen = 1;
    if (priority == Priority::Left && left) chosen = -1;
    if (chosen > 0) return QStringLiteral("OD");
    if (chosen < 0) return QStringLiteral("OS");
    return std::nullopt;
}

}  // namespace eye_from_name
