/*
 * Turns scattered x, y, z measurements into a coloured map image and, when asked, a PNG on disk.
 * Data goes from a pivot JSON file or coordinate vectors through keep_points, then onto a regular
 * grid that is interpolated, smoothed and masked to a disc around the origin, and last through
 * fill_picture, which colours each pixel by its band. The adaptive way uses the fixed dioptre
 * scale with contour lines; the classic way fits its levels and colours to the data. Failures are
 * reported through say and come back as an empty optional, so callers have only the result to
 * test. The drawing helpers rely on render having checked point count, image size and extent
 * first.
 */
#include "topographes/improved_topography_generator.h"

#include "topographes/map_drawing.h"
#include "utils/progress_lines.h"
#include "utils/temporary_files.h"

#include "utils/json_file.h"
#include "utils/numeric/numeric.h"
#include "utils/parallel_rows.h"
#include "utils/png_writer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace improved_topography_generator {

namespace {

using progress_lines::say;

// One decimal for the progress messages, so a density of 53.05 points does not print with all its
// digits.
QString fixed1(double v) { return QString::number(v, 'f', 1); }

}  // namespace

// ------------------------------------------------------------------ scale

const std::array<double, 26>& DioptreScale::boundaries()
{
    // Must stay in ascending order because band searches it by bisection. The 26 edges close 25
    // bands: 1.5 wide from 35.5 to 50.5, 5 to 6.5 wide outside that stretch.
    static const std::array<double, 26> b = {9.0,  14.0, 19.0, 24.0, 29.0, 35.5, 37.0, 38.5, 40.0,
                                             41.5, 43.0, 44.5, 46.0, 47.5, 49.0, 50.5, 56.5, 61.5,
                                             66.5, 71.5, 76.5, 81.5, 86.5, 91.5, 96.5, 101.5};
    return b;
}

// Entry i colours the band between boundaries i and i + 1, so this array and the boundaries must
// change together. Measurements that pass keep_points (30 to 60) fall in bands 4 to 16;
// interpolated values can go a little past them.
const std::array<Rgb, 25>& DioptreScale::colours()
{
    static const std::array<Rgb, 25> c = {{
        {0.0, 0.0, 0.38},  {0.0, 0.0, 0.58},  {0.0, 0.0, 0.78},   {0.0, 0.18, 0.88}, {0.0, 0.38, 0.98},
        {0.0, 0.58, 0.98}, {0.0, 0.7, 0.88},  {0.0, 0.78, 0.7},   {0.0, 0.7, 0.45},  {0.2, 0.78, 0.2},
        {0.58, 0.88, 0.0}, {1.0, 1.0, 0.0},   {1.0, 0.78, 0.0},   {1.0, 0.58, 0.0},  {1.0, 0.38, 0.0},
        {1.0, 0.18, 0.0},  {0.88, 0.0, 0.0},  {0.78, 0.0, 0.18},  {0.88, 0.18, 0.38}, {1.0, 0.38, 0.58},
        {1.0, 0.58, 0.78}, {1.0, 0.7, 0.88},  {1.0, 0.78, 0.94},  {1.0, 0.88, 0.98}, {1.0, 0.98, 1.0},
    }};
    return c;
}

// Used below the first boundary; darker than the first band, so the two stay distinguishable.
Rgb DioptreScale::under() { return {0.0, 0.0, 0.2}; }
Rgb DioptreScale::over() { return {1.0, 1.0, 1.0}; }

// Bands are closed at the top: 43.0 equals boundary 10 and gives band 9, while 43.1 is closed by
// 44.5 and gives band 10. Results run from -1 (below 9) to 25 (above 101.5), so a caller must test
// both ends before indexing the colours.
int DioptreScale::band(double d)
{
    const auto& b = boundaries();
    if (d < b.front()) return -1;
    if (d > b.back()) return 25;
    // First boundary at or above d closes the band.
    const auto it = std::lower_bound(b.begin() + 1, b.end(), d);
    // The search starts at the second boundary so that the lowest one, 9.0 itself, lands in band 0
    // and not in -1.
    return static_cast<int>(it - b.begin()) - 1;
}

QRgb to_rgb(const Rgb& c)
{
    // Clamped before scaling so that a component outside 0 to 1 cannot spill over; 0.58 becomes
    // 147.9 and rounds to 148.
    auto channel = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return qRgb(channel(c.r), channel(c.g), channel(c.b));
}

QRgb DioptreScale::colour(double d)
{
    const int i = band(d);
    if (i < 0) return to_rgb(under());
    if (i > 24) return to_rgb(over());
    return to_rgb(colours()[i]);
}

// ------------------------------------------------------------------ points

// x^2 + y^2 alone decides where a point lies clearly inside or beyond 6 mm
// (its rounding is some 1e-16 of it, the margin 1e-9), so std::hypot is
// worked out only for points near the circle and for the farthest kept ones.
KeptPoints keep_points(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z)
{
    // Vectors of unequal length are read up to the shortest, and the surplus values are ignored.
    const size_t n = std::min({x.size(), y.size(), z.size()});
    constexpr double kReach = 6.0, kMargin = 1e-9;
    constexpr double kClearlyInside = kReach * kReach * (1 - kMargin), kClearlyBeyond = kReach * kReach * (1 + kMargin);
    KeptPoints k;
    k.x.reserve(n);
    k.y.reserve(n);
    k.z.reserve(n);
    double farthest = 0;  // the largest x^2 + y^2 kept
    for (size_t i = 0; i < n; ++i) {
        const double px = x[i], py = y[i], pz = z[i];
        // Written as a negated conjunction so that NaN and infinities are dropped along with
        // values outside 30 to 60; both of those limits are kept.
        if (!(std::isfinite(px) && std::isfinite(py) && std::isfinite(pz) && pz >= 30.0 && pz <= 60.0)) continue;
        const double d2 = px * px + py * py;
        if (d2 > kClearlyBeyond) continue;
        // Only points in the thin ring around 6 mm get here, where the squared sum is too close to
        // the limit to trust; a point exactly at 6 mm is kept.
        if (d2 >= kClearlyInside && !(std::hypot(px, py) <= kReach)) continue;
        k.x.push_back(px);
        k.y.push_back(py);
        k.z.push_back(pz);
        farthest = std::max(farthest, d2);
    }
    // The farthest point by hypot is among those within the margin of the
    // largest x^2 + y^2.
    const double near_farthest = farthest * (1 - kMargin);
    // A second pass is needed because the largest squared distance is known only once all points
    // are in. The radius found here sets the grid extent, the mask and the density of the adaptive
    // map.
    for (size_t i = 0; i < k.x.size(); ++i)
        if (k.x[i] * k.x[i] + k.y[i] * k.y[i] >= near_farthest) k.radius = std::max(k.radius, std::hypot(k.x[i], k.y[i]));
    return k;
}

// ------------------------------------------------------------------ drawing

using namespace drawing;

namespace {

// Where pixels fall on the grid along one axis: the cell and the fraction
// across it, or nothing beyond the grid. Worked out once per pixel column
// and row, not per pixel.
struct AxisSample {
    bool inside;
    int cell;
    double fraction;
};

// Needs evenly spaced nodes and at least two of them, since a position is turned into a node index
// by plain proportion. With upwards set the axis is flipped, because image rows count downwards
// while y grows upwards.
std::vector<AxisSample> axis_samples(int pixels, double first, double span, bool upwards,
                                     const std::vector<double>& nodes, int count)
{
    std::vector<AxisSample> out(static_cast<size_t>(std::max(0, pixels)));
    for (int p = 0; p < pixels; ++p) {
        // The half pixel samples at pixel centres: with 100 pixels over a span of 10 starting at
        // 0, pixel 0 looks at 0.05 and pixel 99 at 9.95.
        const double at = upwards ? first + (pixels - p - 0.5) / pixels * span : first + (p + 0.5) / pixels * span;
        const double f = (at - nodes.front()) / (nodes.back() - nodes.front()) * (count - 1);
        const bool inside = f >= 0 && f <= count - 1;
        // A position exactly on the last node would open a cell that does not exist. With 150
        // nodes, f = 149 is held to cell 148 with a fraction of 1.
        const int cell = inside ? std::min(static_cast<int>(f), count - 2) : 0;
        out[static_cast<size_t>(p)] = {inside, cell, inside ? f - cell : 0.0};
    }
    return out;
}

// The grid at a point, from its cell and the fractions across it: bilinear
// inside complete cells; a cell with one empty corner still gives the
// triangle of its three other corners.
std::optional<double> sample(const numeric::Grid& g, int r, int c, double u, double v)
{
    // Corners are a lower left, b lower right, d upper left and e upper right; u runs from left to
    // right and v from bottom to top.
    const double a = g.at(r, c), b = g.at(r, c + 1), d = g.at(r + 1, c), e = g.at(r + 1, c + 1);
    const bool na = std::isnan(a), nb = std::isnan(b), nd = std::isnan(d), ne = std::isnan(e);
    const int empty = na + nb + nd + ne;
    if (empty == 0) return (1 - v) * ((1 - u) * a + u * b) + v * ((1 - u) * d + u * e);
    // With two or more corners empty there is no triangle left to interpolate over, so the pixel
    // keeps its background.
    if (empty > 1) return std::nullopt;
    // Linear over the triangle away from the empty corner.
    if (na) return u + v >= 1 ? std::optional<double>(e + (1 - u) * (d - e) + (1 - v) * (b - e)) : std::nullopt;
    if (nb) return (1 - u) + v >= 1 ? std::optional<double>(a + v * (d - a) + u * (e - d)) : std::nullopt;
    if (nd) return u + (1 - v) >= 1 ? std::optional<double>(a + u * (b - a) + v * (e - b)) : std::nullopt;
    // Each of these cases first tests which side of the diagonal the point is on. With a = 40, b =
    // 42, d = 44 and e empty, u = 0.25 and v = 0.5 lie inside and give 40 + 0.5 + 2 = 42.5; u = v
    // = 0.75 lies on the empty side and gives nothing.
    return u + v <= 1 ? std::optional<double>(a + u * (b - a) + v * (d - a)) : std::nullopt;
}

}  // namespace

namespace drawing {

// Precomputes where a search among the levels may start, so that looking up a value for each pixel
// or node stays cheap. The levels must be ascending.
LevelIndex::LevelIndex(const std::vector<double>& levels) : levels_(levels)
{
    // Fewer than two levels, or levels without extent, leave the start table empty; this also
    // keeps the division below away from a zero span.
    if (levels_.size() < 2 || !(levels_.back() > levels_.front())) return;
    const double span = levels_.back() - levels_.front();
    per_bin_ = kBins / span;
    start_.resize(kBins);
    // A value of bin b lies at or above the start of bin b - 1 whatever the
    // rounding of its bin: the search from there never passes its answer.
    for (int b = 0; b < kBins; ++b) {
        // Stepping back one whole bin absorbs rounding at bin edges. For bin 0 the bound lies
        // below the first level, so its search starts at index 0.
        const double below = levels_.front() + (b - 1) * (span / kBins);
        start_[static_cast<size_t>(b)] =
            static_cast<int>(std::lower_bound(levels_.begin(), levels_.end(), below) - levels_.begin());
    }
}

// Pixels outside the grid, over empty cells or without a band colour stay white. Each pixel takes
// one flat colour, so band edges are sharp at pixel resolution.
QImage fill_picture(QSize size, int dpi, const View& view, const numeric::Grid& g, const std::vector<double>& xs,
                    const std::vector<double>& ys, const Bands& bands)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    const int dpm = static_cast<int>(std::lround(dpi / 0.0254));
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    const int w = size.width(), h = size.height();
    if (g.cols < 2 || g.rows < 2 || bands.levels.empty()) return image;
    // Taken once before the parallel part: a non-const bits() call may detach the image, which
    // must not happen from several threads. The workers then write to separate rows of this buffer
    // and need no lock.
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    // Column and row positions are independent of each other, so w + h computations serve all w *
    // h pixels.
    const std::vector<AxisSample> columns = axis_samples(w, view.x0, view.span, false, xs, g.cols);
    const std::vector<AxisSample> rows = axis_samples(h, view.y0, view.span, true, ys, g.rows);
    const LevelIndex level_index(bands.levels);
    parallel_rows::run_ranges(h, 8, [&](int first, int last) {
        for (int py = first; py < last; ++py) {
            const AxisSample& row = rows[static_cast<size_t>(py)];
            if (!row.inside) continue;
            auto* line = reinterpret_cast<QRgb*>(bits + py * stride);
            for (int px = 0; px < w; ++px) {
                const AxisSample& column = columns[static_cast<size_t>(px)];
                if (!column.inside) continue;
                const auto v = sample(g, row.cell, column.cell, column.fraction, row.fraction);
                if (!v) continue;
                if (const auto colour = bands.colour(*v, level_index(*v))) line[px] = *colour;
            }
        }
    });
    return image;
}

// The contour segments of one row of grid cells (marching squares over the
// complete cells), appended in pixel coordinates.
// node_level: for each node, the first level at or above its value (-1
// for an empty node). A cell straddles a level exactly when its corners'
// entries differ, which spares most cells any work.
template <typename ToPixel>
void row_contours(const numeric::Grid& g, const std::vector<int>& node_level, const std::vector<double>& xs,
                  const std::vector<double>& ys, const std::vector<double>& levels, int r, const ToPixel& to_pixel,
                  QVector<QLineF>& lines)
{
    const int* const below = node_level.data() + static_cast<size_t>(r) * g.cols;
    const int* const above = below + g.cols;
    for (int c = 0; c + 1 < g.cols; ++c) {
        const int l[4] = {below[c], below[c + 1], above[c + 1], above[c]};
        if (l[0] < 0 || l[1] < 0 || l[2] < 0 || l[3] < 0) continue;
        const int lowest = std::min(std::min(l[0], l[1]), std::min(l[2], l[3]));
        // All four corners sit between the same two neighbouring levels, so no line can cross this
        // cell.
        if (lowest == std::max(std::max(l[0], l[1]), std::max(l[2], l[3]))) continue;
        // Corners counter-clockwise from the lower left.
        const double v[4] = {g.at(r, c), g.at(r, c + 1), g.at(r + 1, c + 1), g.at(r + 1, c)};
        const double cell_hi = std::max({v[0], v[1], v[2], v[3]});
        // Starts at the first level not below the lowest corner and stops at the highest corner.
        // For corners from 42 to 46 with levels every 1.5 from 40, only 43 and 44.5 are tried.
        for (auto it = levels.begin() + lowest; it != levels.end() && *it < cell_hi; ++it) {
            const double level = *it;
            int index = 0;
            // Bit k is set when corner k is strictly above the level, so a corner exactly on the
            // level counts as below. Both corners of a crossed edge therefore differ in value, and
            // the division in cross never meets zero.
            for (int k = 0; k < 4; ++k)
                if (v[k] > level) index |= 1 << k;
            if (index == 0 || index == 15) continue;
            const double cx[4] = {xs[c], xs[c + 1], xs[c + 1], xs[c]};
            const double cy[4] = {ys[r], ys[r], ys[r + 1], ys[r + 1]};
            auto cross = [&](int e) {  // edge e joins corner e and corner e+1
                const int a = e, b = (e + 1) % 4;
                // Linear position of the level along the edge: between corners of 42 and 46, level
                // 43 crosses at t = 0.25.
                const double t = (level - v[a]) / (v[b] - v[a]);
                return to_pixel(cx[a] + t * (cx[b] - cx[a]), cy[a] + t * (cy[b] - cy[a]));
            };
            int edges[4];
            int count = 0;
            // Going once around the cell, above and below must change an even number of times, so
            // either two or four edges are crossed here.
            for (int e = 0; e < 4; ++e) {
                const bool above_a = (index >> e) & 1, above_b = (index >> ((e + 1) % 4)) & 1;
                if (above_a != above_b) edges[count++] = e;
            }
            if (count == 2) {
                lines.append(QLineF(cross(edges[0]), cross(edges[1])));
            } else if (count == 4) {
                // Saddle: the cell centre decides which corners connect.
                const bool centre_above = (v[0] + v[1] + v[2] + v[3]) / 4 > level;
                const bool corner0_above = index & 1;
                // The centre sides with corners 0 and 2, so these two stay connected and the lines
                // cut off corners 1 and 3: edges 0 and 1 meet at corner 1, edges 2 and 3 at corner
                // 3. The other branch cuts off corners 0 and 2.
                if (centre_above == corner0_above) {
                    lines.append(QLineF(cross(0), cross(1)));
                    lines.append(QLineF(cross(2), cross(3)));
                } else {
                    lines.append(QLineF(cross(3), cross(0)));
                    lines.append(QLineF(cross(1), cross(2)));
                }
            }
        }
    }
}

// Contour lines by marching squares over the complete cells of the grid.
void draw_contours(QImage& image, int dpi, const View& view, const numeric::Grid& g, const std::vector<double>& xs,
                   const std::vector<double>& ys, const std::vector<double>& levels, double width_pt, double opacity)
{
    const int w = image.width(), h = image.height();
    // The same view mapping as fill_picture, but continuous and not tied to pixel centres, so
    // lines fall on the edges of the filled bands. It must follow if that mapping changes.
    auto to_pixel = [&](double x, double y) {
        return QPointF((x - view.x0) / view.span * w, h - (y - view.y0) / view.span * h);
    };
    // The segments of bands of cell rows at once, then drawn in row order.
    const int cell_rows = std::max(0, g.rows - 1);
    // One list per cell row lets the workers append without locking, and joining them by row keeps
    // the drawing order the same however the work was split.
    std::vector<QVector<QLineF>> row_lines(static_cast<size_t>(cell_rows));
    const LevelIndex level_index(levels);
    std::vector<int> node_level(g.size());
    // Finished for the whole grid before any contouring starts, because each cell row also reads
    // the node row above it, which may belong to another worker's range.
    parallel_rows::run_ranges(g.rows, 16, [&](int first, int last) {
        for (size_t i = static_cast<size_t>(first) * g.cols; i < static_cast<size_t>(last) * g.cols; ++i)
            node_level[i] = std::isnan(g.values[i]) ? -1 : level_index(g.values[i]);
    });
    parallel_rows::run_ranges(cell_rows, 8, [&](int first, int last) {
        for (int r = first; r < last; ++r)
            row_contours(g, node_level, xs, ys, levels, r, to_pixel, row_lines[static_cast<size_t>(r)]);
    });
    QVector<QLineF> lines;
    for (const auto& row : row_lines) lines += row;
    if (lines.isEmpty()) return;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QColor black(Qt::black);
    black.setAlphaF(opacity);
    QPen pen(black);
    // A point is 1/72 inch, so a width of 0.72 pt at 150 dpi gives 1.5 pixels.
    pen.setWidthF(width_pt * dpi / 72.0);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.drawLines(lines);
}

}  // namespace drawing

namespace {

// Square window centred on the points' bounding box, with a tenth of the longer side as margin at
// each end. For x from -4 to 4 and y from -3 to 3 the span is 9.6, starting at -4.8 on both axes.
// Needs at least one point, as the extremes are dereferenced.
View view_of(const KeptPoints& k)
{
    const auto [xmin, xmax] = std::minmax_element(k.x.begin(), k.x.end());
    const auto [ymin, ymax] = std::minmax_element(k.y.begin(), k.y.end());
    const double span = 1.2 * std::max(*xmax - *xmin, *ymax - *ymin);
    const double cx = (*xmin + *xmax) / 2, cy = (*ymin + *ymax) / 2;
    return {cx - span / 2, cy - span / 2, span};
}

// The distance is measured from the origin and not from the centre of the points, matching how
// keep_points works out the radius.
void mask_outside(numeric::Grid& g, const std::vector<double>& xs, const std::vector<double>& ys, double radius)
{
    parallel_rows::run(g.rows, 32, [&](int first, int last) {
        for (int r = first; r < last; ++r)
            for (int c = 0; c < g.cols; ++c)
                if (std::sqrt(xs[c] * xs[c] + ys[r] * ys[r]) > radius) g.at(r, c) = numeric::nan_value();
    });
}

std::optional<QImage> draw_adaptive(QSize size, int dpi, const KeptPoints& k)
{
    // Averaged over the full disc, so the radius must be above zero, which render checks. At a
    // radius of 6 mm the disc is 113.1 mm²: 6000 points give 53 and the 250 grid, 3000 give 26.5
    // and the 200 grid, 2000 give 17.7 and linear on 150.
    const double density = static_cast<double>(k.x.size()) / (M_PI * k.radius * k.radius);
    int n = 150;
    numeric::Interpolation method = numeric::Interpolation::Linear;
    QString method_name = QStringLiteral("linear");
    if (density > 50) {
        n = 250;
        method = numeric::Interpolation::Cubic;
        method_name = QStringLiteral("cubic");
    } else if (density > 20) {
        n = 200;
        method = numeric::Interpolation::Cubic;
        method_name = QStringLiteral("cubic");
    }
    const double sigma = 1.2;
    say(QStringLiteral("[Topography Generator] Densité: %1 pts/mm², résolution: %2").arg(fixed1(density)).arg(n));

    const auto xs = numeric::linspace(-k.radius, k.radius, n);
    const auto& ys = xs;
    // Nodes beyond the disc are hidden at the end; only those whose
    // smoothing window reaches into the disc need a value.
    const int window = static_cast<int>(4.0 * sigma + 0.5);
    // The farthest node of a smoothing window is a diagonal away, and one more step covers
    // rounding. Here the window is 5 nodes; for a radius of 6 and n = 250 the step is 0.048, so
    // values are needed out to about 6.39.
    const double needed = k.radius + (window * std::sqrt(2.0) + 1) * (xs[1] - xs[0]);
    QString error;
    const auto interpolant = numeric::ScatteredInterpolant::build(k.x, k.y, k.z, method, &error);
    numeric::Grid smoothed;
    if (interpolant) {
        numeric::Grid grid = interpolant->sample(xs, ys);
        // Decides only about the message; the gaps are filled either way. The grid is a square
        // around the disc, so nodes beyond the disc alone make up about 21.5% of it, below the 30%
        // limit.
        const double empty_share = 100.0 * static_cast<double>(grid.count_empty()) / static_cast<double>(grid.size());
        if (empty_share > 30.0)
            say(QStringLiteral("[Topography Generator] %1% de NaN détectés, comblement avec 'nearest'").arg(fixed1(empty_share)));
        // Has to come before the smoothing, so that windows near the rim work on values and not on
        // gaps.
        interpolant->fill_nearest(grid, xs, ys, needed);
        smoothed = numeric::gaussian_filter(grid, sigma);
    } else {
        // A failed build does not end the drawing: the grid is filled from the nearest
        // measurements instead and goes through the same smoothing and masking.
        say(QStringLiteral("⚠️ Erreur interpolation %1, fallback vers nearest: %2").arg(method_name, error));
        numeric::Grid nearest(n, n);
        numeric::fill_nearest(nearest, xs, ys, k.x, k.y, k.z, needed);
        smoothed = numeric::gaussian_filter(nearest, sigma);
    }
    // Masked only after smoothing. Cutting the disc first would take away the neighbours that the
    // windows along the rim rely on.
    mask_outside(smoothed, xs, ys, k.radius);

    const auto& levels = DioptreScale::boundaries();
    Bands bands;
    bands.levels.assign(levels.begin(), levels.end());
    for (const auto& c : DioptreScale::colours()) bands.colours.push_back(to_rgb(c));
    bands.below = to_rgb(DioptreScale::under());
    bands.above = to_rgb(DioptreScale::over());
    const View view = view_of(k);
    QImage image = fill_picture(size, dpi, view, smoothed, xs, ys, bands);
    // Lines are drawn at the same boundaries that separate the colours, and after the fill, which
    // would otherwise paint over them.
    draw_contours(image, dpi, view, smoothed, xs, ys, bands.levels);
    return image;
}

}  // namespace

namespace drawing {

// Nice contour levels over [lo, hi]: about n + 1 levels at steps of 1, 2,
// 2.5 or 5 times a power of ten, trimmed to those that bracket the data.
std::vector<double> nice_levels(double lo, double hi, int n)
{
    const int nbins = n + 1;
    // Equal limits, or a NaN among them, still give two levels and so one band to colour.
    if (!(hi > lo)) return {lo, lo + 1e-9};
    const double dv = hi - lo;
    const double meanv = (hi + lo) / 2;
    double offset = 0;
    // When the values are large compared with their spread, the steps are worked out on what
    // remains after a round offset, so that rounding does not swamp them. For 1000.0 to 1000.5 the
    // offset is 1000 and the work is done on 0 to 0.5.
    if (std::abs(meanv) / dv >= 100) offset = std::copysign(std::pow(10.0, std::floor(std::log10(std::abs(meanv)))), meanv);
    const double scale = std::pow(10.0, std::floor(std::log10(dv / nbins)));
    const double lo_o = lo - offset, hi_o = hi - offset;
    const double steps[] = {0.1, 0.2, 0.25, 0.5, 1, 2, 2.5, 5, 10, 20};
    const double raw_step = (hi_o - lo_o) / nbins;
    // Picks the smallest step that covers the range in nbins steps. For 38.2 to 46.9 with n = 20,
    // the raw step is 8.7 / 21 = 0.414 and the scale 0.1, so 5 * 0.1 = 0.5 is taken.
    int istep = 9;
    for (int i = 0; i < 10; ++i)
        if (steps[i] * scale >= raw_step) {
            istep = i;
            break;
        }
    std::vector<double> ticks;
    // Falls back to finer steps only while no tick lies within the data; normally the first pass
    // is enough.
    for (int i = istep; i >= 0; --i) {
        const double step = steps[i] * scale;
        const double best = std::floor(lo_o / step) * step;
        auto close = [](double ms, double edge) { return std::abs(ms - edge) < 1e-10; };
        double d = std::floor((lo_o - best) / step), m = (lo_o - best) - d * step;
        // Ticks are counted in whole steps from best, and the tolerance treats a limit a hair away
        // from a tick as lying on it. In the example best is 38.0, low is 0 and high is 18, which
        // gives 38.0 to 47.0.
        const double low = close(m / step, 1) ? d + 1 : d;
        d = std::floor((hi_o - best) / step);
        m = (hi_o - best) - d * step;
        const double high = close(m / step, 0) ? d : d + 1;
        ticks.clear();
        // The extra half step makes sure the last tick is included although the counter is a
        // double.
        for (double t = low; t <= high + 0.5; t += 1) ticks.push_back(t * step + best + offset);
        int inside = 0;
        for (double t : ticks)
            if (t - offset <= hi_o && t - offset >= lo_o) ++inside;
        if (inside >= 1) break;
    }
    int i0 = 0, i1 = static_cast<int>(ticks.size());
    // Keeps the last tick below lo and, in the next loop, the first one above hi, so the outer
    // bands cover the extremes of the data.
    for (int i = 0; i < static_cast<int>(ticks.size()); ++i)
        if (ticks[i] < lo) i0 = i;
    for (int i = 0; i < static_cast<int>(ticks.size()); ++i)
        if (ticks[i] > hi) {
            i1 = i + 1;
            break;
        }
    // If trimming would leave fewer than three levels, all ticks are kept.
    if (i1 - i0 < 3) {
        i0 = 0;
        i1 = static_cast<int>(ticks.size());
    }
    return std::vector<double>(ticks.begin() + i0, ticks.begin() + i1);
}

}  // namespace drawing

namespace {

// Interpolates on 150 x 150 nodes over the points' bounding box with the named method. Unlike the
// adaptive way it has no fallback: an unknown method or a failed interpolation ends the drawing.
// No contour lines are added.
std::optional<QImage> draw_classic(QSize size, int dpi, const KeptPoints& k, const QString& method_name)
{
    numeric::Interpolation method = numeric::Interpolation::Linear;
    if (method_name == "cubic")
        method = numeric::Interpolation::Cubic;
    else if (method_name == "nearest")
        method = numeric::Interpolation::Nearest;
    else if (method_name != "linear") {
        say(QStringLiteral("❌ Erreur interpolation %1: unknown method").arg(method_name));
        return std::nullopt;
    }
    const auto [xmin, xmax] = std::minmax_element(k.x.begin(), k.x.end());
    const auto [ymin, ymax] = std::minmax_element(k.y.begin(), k.y.end());
    const auto xs = numeric::linspace(*xmin, *xmax, 150);
    const auto ys = numeric::linspace(*ymin, *ymax, 150);
    QString error;
    auto grid = numeric::interpolate_on_grid(k.x, k.y, k.z, xs, ys, method, &error);
    if (!grid) {
        say(QStringLiteral("❌ Erreur interpolation %1: %2").arg(method_name, error));
        return std::nullopt;
    }
    numeric::Grid smoothed = numeric::gaussian_filter(*grid, 1.0, numeric::EmptyCells::Spread);
    mask_outside(smoothed, xs, ys, k.radius);

    // The colours span the 2nd to 98th percentile, so a few extreme nodes do not stretch the
    // scale; the ends are held within 30 to 60, the range keep_points accepts.
    double vmin = std::max(numeric::nan_percentile(smoothed.values, 2), 30.0);
    double vmax = std::min(numeric::nan_percentile(smoothed.values, 98), 60.0);
    // A nearly flat map takes its colour range from the measurements instead. The negated test
    // also catches NaN percentiles.
    if (!(vmax - vmin >= 2.0)) {
        vmin = numeric::percentile(k.z, 5);
        vmax = numeric::percentile(k.z, 95);
    }
    const auto range = numeric::value_range(smoothed.values);
    if (!range) {
        say(QStringLiteral("❌ Erreur interpolation %1: empty grid").arg(method_name));
        return std::nullopt;
    }
    const auto [lo, hi] = *range;
    Bands bands;
    bands.levels = nice_levels(lo, hi, 20);
    const auto& colours = DioptreScale::colours();
    // One colour for each pair of neighbouring levels, chosen by the band's middle. With a range
    // of 40 to 50, a middle of 43.1 gives t = 0.31 and 0.31 * 25 = 7.75, so colour 7; t = 1 would
    // give 25 and is held to 24.
    for (size_t i = 0; i + 1 < bands.levels.size(); ++i) {
        const double mid = (bands.levels[i] + bands.levels[i + 1]) / 2;
        // A range without width puts all bands at the middle of the colour table and avoids
        // dividing by zero.
        const double t = vmax > vmin ? (mid - vmin) / (vmax - vmin) : 0.5;
        if (t < 0)
            bands.colours.push_back(to_rgb(DioptreScale::under()));
        else if (t > 1)
            bands.colours.push_back(to_rgb(DioptreScale::over()));
        else
            bands.colours.push_back(to_rgb(colours[std::min(static_cast<size_t>(t * 25), size_t(24))]));
    }
    if (bands.colours.empty()) return std::nullopt;
    return fill_picture(size, dpi, view_of(k), smoothed, xs, ys, bands);
}

}  // namespace

// ------------------------------------------------------------------ generator

ImprovedTopographyGenerator::ImprovedTopographyGenerator(QSize size_, int dpi_) : size(size_), dpi(dpi_) {}

// Checks everything the drawing functions take for granted. The point count is tested twice, since
// filtering can remove most of a long input, and view_of may run only after the second test
// because it needs points.
std::optional<QImage> ImprovedTopographyGenerator::render(const std::vector<double>& x, const std::vector<double>& y,
                                                          const std::vector<double>& z, const QString& method)
{
    const size_t n = std::min({x.size(), y.size(), z.size()});
    if (x.empty() || n < 10) {
        say(QStringLiteral("❌ Pas assez de points pour générer l'image"));
        return std::nullopt;
    }
    const KeptPoints k = keep_points(x, y, z);
    if (k.x.size() < 10) {
        say(QStringLiteral("❌ Pas assez de points valides après filtrage"));
        return std::nullopt;
    }
    if (size.width() <= 0 || size.height() <= 0 || dpi <= 0) return std::nullopt;
    const View view = view_of(k);
    // The two tests differ: points all at the origin have no radius, while points stacked anywhere
    // else have a radius but no span. Either would lead to a division by zero further on.
    if (!(k.radius > 0) || !(view.span > 0)) {
        // Every point at one place: there is no map to draw.
        if (method == "adaptive") say(QStringLiteral("❌ Erreur génération adaptative: all points coincide"));
        else say(QStringLiteral("❌ Erreur interpolation %1: all points coincide").arg(method));
        return std::nullopt;
    }
    if (method == "adaptive") return draw_adaptive(size, dpi, k);
    return draw_classic(size, dpi, k, method);
}

// On success the PNG stays on disk under the returned path, and removing it is up to the caller.
std::optional<QString> save_temporary_png(const QImage& image, QString* error)
{
    return temporary_files::save_png(image, QStringLiteral("tmp"), QStringLiteral(".png"), error);
}

// The three unnamed strings do not influence the picture; the coordinates and the method alone
// decide it.
std::optional<QString> ImprovedTopographyGenerator::generate_from_coordinates(
    const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z, const QString&,
    const QString&, const QString&, const QString& method)
{
    const auto image = render(x, y, z, method);
    if (!image) return std::nullopt;
    QString error;
    const auto path = save_temporary_png(*image, &error);
    if (!path) {
        say(QStringLiteral("❌ Erreur écriture de l'image: %1").arg(error));
        return std::nullopt;
    }
    say(QStringLiteral("[Topography Generator] Image générée: %1").arg(*path));
    return path;
}

// Returns output_path when one is given, otherwise the path of the temporary PNG, which is then
// left to the caller. The map is always the adaptive one.
std::optional<QString> ImprovedTopographyGenerator::generate_from_pivot(const QString& pivot_file,
                                                                        const QString& output_path)
{
    using json_file::Json;
    QString error;
    const auto json = json_file::read_json(pivot_file, &error);
    if (!json) {
        say(QStringLiteral("❌ Erreur génération depuis pivot: %1").arg(error));
        return std::nullopt;
    }
    // Points into json, which therefore has to outlive the loop over the points.
    const Json* points = json->is_object() && json->contains("points") ? &json->at("points") : nullptr;
    if (!points || !points->is_array() || points->empty()) {
        say(QStringLiteral("❌ Aucun point dans le pivot %1").arg(pivot_file));
        return std::nullopt;
    }
    // Tests presence and type before reading, since the JSON library throws on a missing key or a
    // wrong type. A bad entry thus skips one point and does not end the run.
    auto number = [](const Json& o, const char* key, double& out) {
        if (!o.contains(key) || !o.at(key).is_number()) return false;
        out = o.at(key).get<double>();
        return true;
    };
    std::vector<double> x, y, z;
    for (const Json& p : *points) {
        if (!p.is_object()) continue;
        double px, py, c, r, t;
        // Cartesian coordinates win when a point has both forms. Otherwise radius and theta are
        // converted, theta in radians: radius 2 at pi / 2 becomes x = 0, y = 2. A point without
        // curvature is skipped in either form.
        if (number(p, "x", px) && number(p, "y", py) && number(p, "curvature", c)) {
            x.push_back(px);
            y.push_back(py);
            z.push_back(c);
        } else if (number(p, "radius", r) && number(p, "theta", t) && number(p, "curvature", c)) {
            x.push_back(r * std::cos(t));
            y.push_back(r * std::sin(t));
            z.push_back(c);
        }
    }
    if (x.size() < 10) {
        say(QStringLiteral("❌ Pas assez de coordonnées valides"));
        return std::nullopt;
    }
    // Walks down the nested keys and gives the fallback as soon as a step is missing, is not an
    // object, or the value at the end is not a string.
    auto text_at = [&](std::initializer_list<const char*> keys, const QString& fallback) {
        const Json* node = &*json;
        for (const char* k : keys) {
            if (!node->is_object() || !node->contains(k)) return fallback;
            node = &node->at(k);
        }
        return node->is_string() ? QString::fromStdString(node->get<std::string>()) : fallback;
    };
    const QString eye = text_at({"header", "patient", "eye"}, "OD");
    const QString device = text_at({"header", "topograph", "name"}, "Unknown");
    const QString patient = text_at({"header", "patient", "name"}, "Unknown");
    const auto image_path = generate_from_coordinates(x, y, z, eye, device, patient, "adaptive");
    if (!image_path || output_path.isEmpty()) return image_path;

    QFile image(*image_path);
    if (!image.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("❌ Erreur génération depuis pivot: %1").arg(image.errorString()));
        return std::nullopt;
    }
    const QByteArray bytes = image.readAll();
    image.close();
    // Written atomically, so a reader of output_path never meets a half-written image.
    if (!json_file::write_file_atomic(output_path, bytes, 0644, &error)) {
        say(QStringLiteral("❌ Erreur génération depuis pivot: %1").arg(error));
        return std::nullopt;
    }
    // Comes last, so the temporary image is deleted only once its copy is in place.
    QFile::remove(*image_path);
    return output_path;
}

// Shortcut for callers that need one picture: builds a generator for this size and resolution and
// uses the adaptive method. The returned temporary file belongs to the caller.
std::optional<QString> generate_improved_topography_thumbnail(const QString& eye, const std::vector<double>& x,
                                                              const std::vector<double>& y,
                                                              const std::vector<double>& z, QSize size, int dpi,
                                                              const QString& topograph_type,
                                                              const QString& patient_name)
{
    ImprovedTopographyGenerator generator(size, dpi);
    return generator.generate_from_coordinates(x, y, z, eye, topograph_type, patient_name, "adaptive");
}

}  // namespace improved_topography_generator
