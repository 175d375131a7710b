// A logic file that breaks the layering twice: a Qt widget header and a
// header of the widgets library.
#include "utils/paths.h"
#include <QtWidgets/QLabel>
#include "ui/dialog_seam.h"
