/*
 * Turns scattered points into a small colour map and saves it as a temporary PNG. draw_simple_map
 * interpolates the points on a square grid of nodes, smooths it, blanks the nodes beyond the
 * farthest point, then colours each pixel from the four nodes around it. It reports every refusal
 * by throwing; draw catches the exception, says the reason and returns nothing, so callers see a
 * path or an empty result.
 */
#include "topographes/simple_thumbnail.h"

#include "topographes/improved_topography_generator.h"
#include "topographes/jet_colormap.h"
#include "utils/numeric/filters.h"
#include "utils/numeric/scattered.h"
#include "utils/progress_lines.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace simple_thumbnail {

namespace {

constexpr int kImagePixels = 200;  // 2 x 2 inches at 100 dpi
constexpr int kGridNodes = 100;
constexpr int kLevels = 20;

QImage draw_simple_map(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z)
{
    if (x.empty() || x.size() != y.size() || x.size() != z.size())
        throw std::runtime_error("coordonnées vides ou de longueurs différentes");
    const auto [xmin_it, xmax_it] = std::minmax_element(x.begin(), x.end());
    const auto [ymin_it, ymax_it] = std::minmax_element(y.begin(), y.end());
    const double xmin = *xmin_it, xmax = *xmax_it, ymin = *ymin_it, ymax = *ymax_it;
    // A zero extent along x or y would make dx or dy zero and the divisions below meaningless. The
    // negated test also refuses a NaN bound.
    if (!(xmax > xmin) || !(ymax > ymin)) throw std::runtime_error("points alignés : aucune surface à tracer");

    const std::vector<double> xs = numeric::linspace(xmin, xmax, kGridNodes);
    const std::vector<double> ys = numeric::linspace(ymin, ymax, kGridNodes);
    QString why;
    auto grid = numeric::interpolate_on_grid(x, y, z, xs, ys, numeric::Interpolation::Cubic, &why);
    if (!grid) throw std::runtime_error(why.toStdString());
    numeric::Grid smooth = numeric::gaussian_filter(*grid, 1.0);

    double rmax = 0;
    // The mask radius is measured from the origin of the coordinates, not from the middle of the
    // points.
    for (size_t i = 0; i < x.size(); ++i) rmax = std::max(rmax, std::hypot(x[i], y[i]));
    double lo = INFINITY, hi = -INFINITY;
    for (int r = 0; r < kGridNodes; ++r)
        for (int c = 0; c < kGridNodes; ++c) {
            double& v = smooth.at(r, c);
            if (std::hypot(xs[c], ys[r]) > rmax) v = numeric::nan_value();
            // Masked nodes are skipped here, so the colour scale spans just the values that can be
            // drawn.
            if (std::isfinite(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    // lo is still infinite when no node kept a finite value.
    if (!std::isfinite(lo)) throw std::runtime_error("aucune valeur interpolée à tracer");

    // Equal scales on both axes: the shorter side's view grows about its centre.
    const double span = std::max(xmax - xmin, ymax - ymin);
    // For x in -4..4 and y in -3..3, span is 8, vx0 is -4 and vy1 is 4, which leaves white bands
    // above and below the map.
    const double vx0 = (xmin + xmax - span) / 2.0;
    const double vy1 = (ymin + ymax + span) / 2.0;
    const double dx = (xmax - xmin) / (kGridNodes - 1);
    const double dy = (ymax - ymin) / (kGridNodes - 1);

    QImage image(kImagePixels, kImagePixels, QImage::Format_RGB32);
    image.fill(Qt::white);
    image.setDotsPerMeterX(qRound(100 / 0.0254));
    image.setDotsPerMeterY(qRound(100 / 0.0254));
    for (int py = 0; py < kImagePixels; ++py) {
        // Image rows run downwards while y grows upwards, hence the subtraction from the top edge;
        // 0.5 aims at the pixel's centre.
        const double gy = (vy1 - (py + 0.5) / kImagePixels * span - ymin) / dy;
        if (gy < 0 || gy > kGridNodes - 1) continue;
        // At gy = 99 the cell is 98 with fy = 1, so r0 + 1 stays inside the grid.
        const int r0 = std::min(static_cast<int>(gy), kGridNodes - 2);
        const double fy = gy - r0;
        for (int px = 0; px < kImagePixels; ++px) {
            const double gx = (vx0 + (px + 0.5) / kImagePixels * span - xmin) / dx;
            if (gx < 0 || gx > kGridNodes - 1) continue;
            const int c0 = std::min(static_cast<int>(gx), kGridNodes - 2);
            const double fx = gx - c0;
            const double a = smooth.at(r0, c0), b = smooth.at(r0, c0 + 1);
            const double c = smooth.at(r0 + 1, c0), d = smooth.at(r0 + 1, c0 + 1);
            // One blank corner leaves the pixel white, as a NaN would spoil the blend.
            if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d)) continue;
            const double v = (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
            // A flat map has no range to divide by and takes the middle level.
            const double t = hi > lo ? (v - lo) / (hi - lo) : 0.5;
            // t = 0.37 gives level 7, coloured at 0.375; t = 1 would give 20 and is clamped to 19.
            const int level = std::clamp(static_cast<int>(t * kLevels), 0, kLevels - 1);
            image.setPixel(px, py, jet_colormap::jet((level + 0.5) / kLevels));
        }
    }
    return image;
}

}  // namespace

std::optional<QString> draw(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z)
{
    try {
        const QImage image = draw_simple_map(x, y, z);
        QString why;
        auto path = improved_topography_generator::save_temporary_png(image, &why);
        if (!path) throw std::runtime_error(why.toStdString());
        return path;
    } catch (const std::exception& e) {
        progress_lines::say(QStringLiteral("❌ Erreur génération image: ") + QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

}  // namespace simple_thumbnail
