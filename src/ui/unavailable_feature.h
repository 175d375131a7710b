#pragma once
// Tells the user plainly that a feature reached from the main window is not
// part of this build, instead of doing nothing when its control is used.

#include <QString>

class QWidget;

namespace unavailable_feature {

// An information box titled `feature`: "<feature> is not available in this build."
void tell(QWidget* parent, const QString& feature);

}  // namespace unavailable_feature
