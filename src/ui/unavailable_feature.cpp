/*
 * Writes an info-level log entry for the requested feature, then shows an information box whose
 * title is the feature's name.
 */
#include "ui/unavailable_feature.h"

#include "ui/dialog_seam.h"
#include "utils/logger_config.h"

namespace unavailable_feature {

void tell(QWidget* parent, const QString& feature)
{
    logger_config::get_logger("ui.unavailable_feature")->info((feature + " requested; not in this build").toStdString());
    dialog_seam::information(parent, feature, feature + " is not available in this build.");
}

}  // namespace unavailable_feature
