/*
 * Returns the source text unchanged, an empty or null one included.
 */
#include "ui/widgets/tr_text.h"

QString tr_text(const QString& source)
{
    return source;
}
