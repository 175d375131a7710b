/*
 * Draws a gridded map as filled colour bands with contour lines on top. The description is first
 * checked for consistency, then each pixel is coloured from a bilinear sample of the grid, and
 * last the line levels are traced through the grid cells and stroked over the fill. Both passes
 * skip cells with an empty corner, so neither bridges a gap in the data. Apart from the constant
 * knot tables, no state is kept between calls.
 */
#include "topographes/jet_contour_map.h"

#include <QColor>
#include <QLineF>
#include <QPainter>
#include <QVector>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace jet_contour_map {

namespace {

struct Knot {
    double t, v;
};

double channel(const std::vector<Knot>& knots, double t)
{
    // Needs at least one knot, in ascending t; outside the knots the nearest end value holds.
    if (t <= knots.front().t) return knots.front().v;
    for (size_t i = 1; i < knots.size(); ++i) {
        if (t <= knots[i].t) {
            const Knot& a = knots[i - 1];
            const Knot& b = knots[i];
            return a.v + (b.v - a.v) * (t - a.t) / (b.t - a.t);
        }
    }
    return knots.back().v;
}

int byte(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// Bilinear inside cells whose four corners hold values.
std::optional<double> sample(const numeric::Grid& g, const std::vector<double>& xs, const std::vector<double>& ys,
                             double x, double y)
{
    if (g.cols < 2 || g.rows < 2) return std::nullopt;
    const double wx = xs.back() - xs.front(), wy = ys.back() - ys.front();
    if (!(wx > 0) || !(wy > 0)) return std::nullopt;
    // Only the end coordinates count here, so the nodes must be evenly spaced: with xs from -4 to
    // 4 in 5 columns, x = 1 gives fc = 2.5, halfway between columns 2 and 3.
    const double fc = (x - xs.front()) / wx * (g.cols - 1);
    const double fr = (y - ys.front()) / wy * (g.rows - 1);
    if (!(fc >= 0 && fc <= g.cols - 1 && fr >= 0 && fr <= g.rows - 1)) return std::nullopt;
    // A point exactly on the last column or row falls in the last cell with a weight of 1, which
    // keeps c + 1 and r + 1 inside the grid.
    const int c = std::min(static_cast<int>(fc), g.cols - 2);
    const int r = std::min(static_cast<int>(fr), g.rows - 2);
    const double u = fc - c, v = fr - r;
    const double a = g.at(r, c), b = g.at(r, c + 1), d = g.at(r + 1, c), e = g.at(r + 1, c + 1);
    if (std::isnan(a) || std::isnan(b) || std::isnan(d) || std::isnan(e)) return std::nullopt;
    return (1 - v) * ((1 - u) * a + u * b) + v * ((1 - u) * d + u * e);
}

}  // namespace

QRgb jet(double t)
{
    static const std::vector<Knot> red = {{0, 0}, {0.35, 0}, {0.66, 1}, {0.89, 1}, {1, 0.5}};
    static const std::vector<Knot> green = {{0, 0}, {0.125, 0}, {0.375, 1}, {0.64, 1}, {0.91, 0}, {1, 0}};
    static const std::vector<Knot> blue = {{0, 0.5}, {0.11, 1}, {0.34, 1}, {0.65, 0}, {1, 0}};
    // std::clamp would pass NaN on to the rounding, so it is replaced first.
    if (std::isnan(t)) t = 0;
    t = std::clamp(t, 0.0, 1.0);
    return qRgb(byte(channel(red, t)), byte(channel(green, t)), byte(channel(blue, t)));
}

QImage draw(const Picture& p)
{
    if (!p.grid || !p.xs || !p.ys) return {};
    const numeric::Grid& g = *p.grid;
    const auto& xs = *p.xs;
    const auto& ys = *p.ys;
    if (g.cols < 2 || g.rows < 2 || static_cast<int>(xs.size()) != g.cols || static_cast<int>(ys.size()) != g.rows)
        return {};
    if (p.fill_levels.size() < 2 || !(p.view.width() > 0) || !(p.view.height() > 0) || p.size.isEmpty()) return {};

    QImage image(p.size, QImage::Format_RGB32);
    image.fill(Qt::white);
    const int dpm = static_cast<int>(std::lround(p.dpi / 0.0254));
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);

    const auto& levels = p.fill_levels;
    const double lo = levels.front(), hi = levels.back();
    std::vector<QRgb> colours;
    for (size_t i = 0; i + 1 < levels.size(); ++i) {
        const double mid = (levels[i] + levels[i + 1]) / 2;
        // Equal outer levels would divide by zero; such a band takes the middle colour.
        colours.push_back(jet(hi > lo ? (mid - lo) / (hi - lo) : 0.5));
    }

    const int w = p.size.width(), h = p.size.height();
    for (int py = 0; py < h; ++py) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(py));
        // Picture rows run downwards but y runs upwards, and view.top() is the lowest y, so row 0
        // gets the highest y. The 0.5 samples at pixel centres.
        const double y = p.view.top() + (h - py - 0.5) / h * p.view.height();
        for (int px = 0; px < w; ++px) {
            const double x = p.view.left() + (px + 0.5) / w * p.view.width();
            const auto v = sample(g, xs, ys, x, y);
            if (!v || *v < lo || *v > hi) continue;
            // Finds the first upper boundary not below the value. With levels 40, 42, 44, the
            // value 42 falls in band 0 and 42.5 in band 1; starting at the second level puts 40
            // itself in band 0.
            const auto it = std::lower_bound(levels.begin() + 1, levels.end(), *v);
            const size_t band = std::min(static_cast<size_t>(it - levels.begin()) - 1, colours.size() - 1);
            line[px] = colours[band];
        }
    }

    // Contour lines by marching squares over the cells with four values.
    auto to_pixel = [&](double x, double y) {
        return QPointF((x - p.view.left()) / p.view.width() * w, h - (y - p.view.top()) / p.view.height() * h);
    };
    QVector<QLineF> segments;
    for (double level : p.line_levels) {
        for (int r = 0; r + 1 < g.rows; ++r) {
            for (int c = 0; c + 1 < g.cols; ++c) {
                const std::array<double, 4> v = {g.at(r, c), g.at(r, c + 1), g.at(r + 1, c + 1), g.at(r + 1, c)};
                if (std::any_of(v.begin(), v.end(), [](double d) { return std::isnan(d); })) continue;
                const std::array<double, 4> cx = {xs[c], xs[c + 1], xs[c + 1], xs[c]};
                const std::array<double, 4> cy = {ys[r], ys[r], ys[r + 1], ys[r + 1]};
                std::vector<QPointF> crossings;
                for (int e = 0; e < 4; ++e) {
                    const int a = e, b = (e + 1) % 4;
                    // Corners equal to the level count as below it, so a cell has 0, 2 or 4
                    // crossings and the division below never meets two equal values.
                    if ((v[a] > level) == (v[b] > level)) continue;
                    const double t = (level - v[a]) / (v[b] - v[a]);
                    crossings.push_back(to_pixel(cx[a] + t * (cx[b] - cx[a]), cy[a] + t * (cy[b] - cy[a])));
                }
                if (crossings.size() == 2) {
                    segments.append(QLineF(crossings[0], crossings[1]));
                } else if (crossings.size() == 4) {
                    // With four crossings the diagonal corners lie on the same side; the edges are
                    // paired in walking order, first with second and third with fourth.
                    segments.append(QLineF(crossings[0], crossings[1]));
                    segments.append(QLineF(crossings[2], crossings[3]));
                }
            }
        }
    }
    if (!segments.isEmpty()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QColor black(0, 0, 0);
        black.setAlphaF(std::clamp(p.line_opacity, 0.0, 1.0));
        QPen pen(black);
        // Points are 1/72 inch: 0.5 pt at 100 dpi is about 0.69 pixels.
        pen.setWidthF(p.line_width_pt * p.dpi / 72.0);
        painter.setPen(pen);
        painter.drawLines(segments);
    }
    return image;
}

}  // namespace jet_contour_map
