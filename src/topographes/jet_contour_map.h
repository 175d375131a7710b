#pragma once
// Filled-contour pictures of a gridded map with the "jet" rainbow colour map
// (dark blue, blue, cyan, yellow, red, dark red), for the readers whose
// thumbnails are drawn with it rather than with the fixed dioptre scale.

#include "utils/numeric/grid.h"

#include <QImage>
#include <QRectF>
#include <QSize>
#include <vector>

namespace jet_contour_map {

// The jet colour at t in [0, 1] (clamped), each channel piecewise linear.
QRgb jet(double t);

struct Picture {
    // Node values: grid.at(row, col) lies at (xs[col], ys[row]); NaN is empty.
    const numeric::Grid* grid = nullptr;
    const std::vector<double>* xs = nullptr;
    const std::vector<double>* ys = nullptr;
    // Filled bands between consecutive levels (ascending); band i is coloured
    // with jet at the middle of the band, normalised over the level range.
    std::vector<double> fill_levels;
    // Contour lines, black.
    std::vector<double> line_levels;
    double line_width_pt = 0.5;
    double line_opacity = 0.3;
    // The map area shown, in mm (x to the right, y upwards).
    QRectF view;
    QSize size{200, 200};
    int dpi = 100;
};

// White where the grid has no value or the value lies outside the levels.
// An empty picture (null image) when the description is inconsistent.
QImage draw(const Picture& picture);

}  // namespace jet_contour_map
