#pragma once
// Relabels the main window in its interface language, and hands the
// translation table of a language to modules that look texts up themselves.

#include "utils/translations.h"

#include <QString>

class VYRNCalculator;

namespace translation_handler {

// The English table for "en", the Chinese one for "zh" (the shared tables
// themselves), an empty table for any other code. Look texts up with the
// text itself as the default.
const translations::Table& get_translations(const QString& lang_code);

// Relabels the window for its current_language. Under "en" and "zh" the
// texts come from the table; under any other language (or an empty table)
// the source texts come back and current_language becomes "fr". Failures
// are printed and never reach the caller.
void translate_app(VYRNCalculator& window);

}  // namespace translation_handler
