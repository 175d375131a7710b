#pragma once
// Filled-contour pictures of a gridded power map in the "jet" rainbow map
// (dark blue through cyan and yellow to dark red), as the readers that draw
// their own thumbnails need them, and the new-file PNG writer they share.

#include "utils/numeric/grid.h"

#include <QImage>
#include <QRgb>
#include <QSize>
#include <QString>
#include <optional>
#include <vector>

namespace jet_contour_map {

// The rainbow map at t in 0..1 (clipped).
QRgb jet(double t);

// About n round contour levels covering lo..hi (steps of 1, 2, 2.5 or 5
// times a power of ten). Two levels around lo when the range is empty;
// nothing for non-finite bounds.
std::vector<double> auto_levels(double lo, double hi, int n = 20);

// The smallest and largest values present in the grid (NaN ignored).
std::optional<std::pair<double, double>> value_range(const numeric::Grid& grid);

struct ContourStyle {
    // Band colours: each band takes jet at its mid value, normalised between
    // these limits (clipped).
    double colour_min = 0.0;
    double colour_max = 1.0;
    // Lines at the levels; width in pixels (0: none), black at this opacity.
    double line_width_px = 0.0;
    double line_opacity = 0.0;
};

// Data window shown by an image: x to the right, y upwards.
struct View {
    double x_min, x_max, y_min, y_max;
};

// The grid (nodes at xs by ys, ascending) filled band by band into a white
// image of the given size showing the view. Pixels whose cell touches an
// empty node, or whose value lies outside the levels, stay white.
QImage render(const numeric::Grid& grid, const std::vector<double>& xs, const std::vector<double>& ys,
              const std::vector<double>& levels, const ContourStyle& style, QSize size, const View& view);

// The view spanning the window with equal scales in an image of size,
// widened along one direction so that the scales stay equal.
View equal_view(const View& window, QSize size);

// Writes the picture to a new, uniquely named file in the system's temporary
// folder whose name ends with name_suffix (for instance ".png"); the file is
// kept. Nothing, with the reason, when it cannot be written.
std::optional<QString> save_new_png(const QImage& image, const QString& name_suffix, QString* error = nullptr);

}  // namespace jet_contour_map
