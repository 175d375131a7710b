/*
 * Forwards to the shared notice for unavailable features, ignoring the default folder.
 */
#include "ui/auto_import_dialog.h"

#include "ui/unavailable_feature.h"

namespace auto_import_dialog {

void show_auto_import_dialog(QWidget* parent, const QString&)
{
    unavailable_feature::tell(parent, "Auto Import Topo");
}

}  // namespace auto_import_dialog
