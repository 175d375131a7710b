#pragma once
#include <QString>

// The interface-language text of a source text, for the result widgets and
// the sidebar. One place, so the widgets follow the translation manager.
QString tr_text(const QString& source);
