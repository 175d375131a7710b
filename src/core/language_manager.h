#pragma once
// The interface language file: "user_lang.txt" in the working folder,
// holding one of the codes "fr", "en" or "zh" and nothing else.

#include <QString>

namespace language_manager {

inline const char* const LANGUAGE_FILE = "user_lang.txt";

// The saved code; "zh" when the file is missing, unreadable or holds
// anything else. Read anew at every call.
QString load_language();
// Replaces the file's content with the code; a failure is printed, not raised.
void save_language(const QString& lang_code);

}  // namespace language_manager
