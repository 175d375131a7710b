#pragma once
// The auto-import dialog opened from the main window's sidebar.

#include <QString>

class QWidget;

namespace auto_import_dialog {

// Not in this build yet: tells the user so and returns.
void show_auto_import_dialog(QWidget* parent, const QString& default_folder = QString());

}  // namespace auto_import_dialog
