#pragma once
// The "jet" rainbow scale of the maps that are not drawn with the fixed
// dioptre scale: dark blue through blue, cyan, yellow and red to dark red,
// each channel piecewise linear over the normalised value.

#include <QColor>

namespace jet_colormap {

// t in [0, 1] (clamped; NaN gives the lowest colour).
QRgb jet(double t);

}  // namespace jet_colormap
