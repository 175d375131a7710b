#pragma once
// Drawing pieces shared by the thumbnail renderers: filled bands of a grid
// sampled per pixel, marching-squares contour lines and tick-like contour
// levels. The common renderer and the TMS-4 thumbnail both use them.

#include "utils/numeric/grid.h"

#include <QImage>
#include <QSize>
#include <algorithm>
#include <optional>
#include <vector>

namespace improved_topography_generator {
namespace drawing {

// Filled bands: a value v falls in band i when levels[i] < v <= levels[i+1]
// (the lowest band also takes levels[0]); outside the levels either the
// under/over colour or nothing.
struct Bands {
    std::vector<double> levels;
    std::vector<QRgb> colours;  // one per band
    std::optional<QRgb> below, above;

    std::optional<QRgb> colour(double v) const
    {
        return colour(v, static_cast<int>(std::lower_bound(levels.begin(), levels.end(), v) - levels.begin()));
    }
    // The same, given the index of the first level at or above v (as
    // std::lower_bound or LevelIndex finds it).
    std::optional<QRgb> colour(double v, int first_at_or_above) const
    {
        if (v < levels.front()) return below;
        if (v > levels.back()) return above;
        return colours[static_cast<size_t>(std::max(first_at_or_above, 1) - 1)];
    }
};

// The first of ascending levels at or above a value, as std::lower_bound
// finds it, through a table over the levels' range: pictures ask it of
// every pixel and grid node, where a binary search would cost most of the
// drawing.
class LevelIndex {
public:
    explicit LevelIndex(const std::vector<double>& levels);

    // levels.size() above every level; 0 for NaN, as std::lower_bound.
    int operator()(double v) const
    {
        const int n = static_cast<int>(levels_.size());
        if (n == 0) return 0;
        if (!(v > levels_.front())) return 0;
        if (v > levels_.back()) return n;
        const int bin = std::min(static_cast<int>((v - levels_.front()) * per_bin_), kBins - 1);
        int i = start_[static_cast<size_t>(bin)];  // at or below the answer
        while (levels_[static_cast<size_t>(i)] < v) ++i;
        return i;
    }

private:
    static constexpr int kBins = 1024;
    std::vector<double> levels_;
    double per_bin_ = 0;
    std::vector<int> start_;  // the answer at the start of the bin before
};

struct View {
    double x0, y0, span;  // lower-left corner and side, in mm
};

// White picture of that size with the grid's bands filled where it has values.
QImage fill_picture(QSize size, int dpi, const View& view, const numeric::Grid& g, const std::vector<double>& xs,
                    const std::vector<double>& ys, const Bands& bands);

// Black contour lines at the levels, width in points, opacity 0..1.
void draw_contours(QImage& image, int dpi, const View& view, const numeric::Grid& g, const std::vector<double>& xs,
                   const std::vector<double>& ys, const std::vector<double>& levels, double width_pt = 0.3,
                   double opacity = 0.25);

// About n + 1 evenly stepped levels bracketing [lo, hi].
std::vector<double> nice_levels(double lo, double hi, int n);

}  // namespace drawing
}  // namespace improved_topography_generator
