// The PNG figures of the differential analysis, painted off screen on a
// fixed canvas in inches at 150 dpi and cropped to what was drawn.

#include "topographes/differential_figures.h"

#include "topographes/figure_basics.h"
#include "topographes/jet_colormap.h"
#include "topographes/map_drawing.h"
#include "utils/json_file.h"
#include "utils/numeric/scattered.h"
#include "utils/numeric/stats.h"
#include "utils/png_writer.h"

#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <mutex>

namespace differential_topography_core {

namespace {

namespace drawing = improved_topography_generator::drawing;
using figure_painting::PlotAxes;

constexpr int kDpi = 150;

void say(const QString& text) { std::cout << text.toStdString() << std::endl; }

QString& font_family_slot()
{
    static QString family;
    return family;
}

const QStringList& preferred_fonts()
{
    static const QStringList list = {
        "Hiragino Sans",       "PingFang SC",      "Hiragino Sans GB", "STHeiti",
        "STKaiti",             "SimHei",           "Microsoft YaHei",  "WenQuanYi Micro Hei",
        "Arial Unicode MS",    "Noto Sans CJK SC", "Source Han Sans SC"};
    return list;
}

// ---- colour scales

// ColorBrewer schemes, low end first (already reversed: blue is low).
QRgb scheme_colour(const std::array<QRgb, 11>& anchors, double t)
{
    if (std::isnan(t)) t = 0;
    t = std::clamp(t, 0.0, 1.0) * 10;
    const int i = std::min(9, static_cast<int>(t));
    const double f = t - i;
    const QColor a(anchors[i]), b(anchors[i + 1]);
    return qRgb(static_cast<int>(std::lround(a.red() + f * (b.red() - a.red()))),
                static_cast<int>(std::lround(a.green() + f * (b.green() - a.green()))),
                static_cast<int>(std::lround(a.blue() + f * (b.blue() - a.blue()))));
}

QRgb rdbu_r(double t)
{
    static const std::array<QRgb, 11> a = {0x053061, 0x2166ac, 0x4393c3, 0x92c5de, 0xd1e5f0, 0xf7f7f7,
                                           0xfddbc7, 0xf4a582, 0xd6604d, 0xb2182b, 0x67001f};
    return scheme_colour(a, t);
}

QRgb rdylbu_r(double t)
{
    static const std::array<QRgb, 11> a = {0x313695, 0x4575b4, 0x74add1, 0xabd9e9, 0xe0f3f8, 0xffffbf,
                                           0xfee090, 0xfdae61, 0xf46d43, 0xd73027, 0xa50026};
    return scheme_colour(a, t);
}

using ColourScale = QRgb (*)(double);

// Bands at about n rounded levels over [lo, hi], coloured over [norm_lo, norm_hi].
drawing::Bands make_bands(double lo, double hi, int n, ColourScale scale, double norm_lo, double norm_hi, bool extend)
{
    drawing::Bands bands;
    bands.levels = drawing::nice_levels(lo, hi, n);
    const double span = norm_hi > norm_lo ? norm_hi - norm_lo : 1.0;
    for (size_t i = 0; i + 1 < bands.levels.size(); ++i) {
        const double mid = (bands.levels[i] + bands.levels[i + 1]) / 2;
        bands.colours.push_back(scale((mid - norm_lo) / span));
    }
    if (extend) {
        bands.below = scale(0);
        bands.above = scale(1);
    }
    return bands;
}

// ---- canvas

class Canvas {
public:
    Canvas(double width_in, double height_in)
        : image_(static_cast<int>(std::lround(width_in * kDpi)), static_cast<int>(std::lround(height_in * kDpi)),
                 QImage::Format_RGB32)
    {
        image_.fill(Qt::white);
        const int dpm = static_cast<int>(std::lround(kDpi / 0.0254));
        image_.setDotsPerMeterX(dpm);
        image_.setDotsPerMeterY(dpm);
        painter_.begin(&image_);
        painter_.setRenderHint(QPainter::Antialiasing, true);
        painter_.setRenderHint(QPainter::TextAntialiasing, true);
    }

    QPainter& p() { return painter_; }
    double w() const { return image_.width(); }
    double h() const { return image_.height(); }
    static double px(double pt) { return pt * kDpi / 72.0; }

    static QFont font(double pt, bool bold = false)
    {
        QFont f(figure_font_family());
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(px(pt)))));
        f.setBold(bold);
        return f;
    }

    // Text anchored at a point; flags choose which edge of the text sits there.
    void text(const QPointF& at, const QString& s, double pt, int flags, bool bold = false,
              const QColor& colour = Qt::black)
    {
        painter_.setFont(font(pt, bold));
        painter_.setPen(colour);
        const double big = 4000;
        QRectF r(at.x() - big / 2, at.y() - big / 2, big, big);
        if (flags & Qt::AlignLeft) r.moveLeft(at.x());
        if (flags & Qt::AlignRight) r.moveRight(at.x());
        if (flags & Qt::AlignTop) r.moveTop(at.y());
        if (flags & Qt::AlignBottom) r.moveBottom(at.y());
        painter_.drawText(r, flags, s);
    }

    // Crops to the drawn content with a tenth of an inch around it and
    // writes the PNG in one piece. Throws when the file cannot be written.
    QString save(const QString& path)
    {
        painter_.end();
        int left = image_.width(), top = image_.height(), right = -1, bottom = -1;
        const QRgb white = qRgb(255, 255, 255);
        for (int y = 0; y < image_.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image_.constScanLine(y));
            for (int x = 0; x < image_.width(); ++x)
                if ((line[x] & 0xffffff) != (white & 0xffffff)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        }
        QImage out = image_;
        if (right >= 0) {
            const int pad = kDpi / 10;
            const QRect box = QRect(QPoint(left, top), QPoint(right, bottom)).adjusted(-pad, -pad, pad, pad);
            out = QImage(box.size(), QImage::Format_RGB32);
            out.fill(Qt::white);
            out.setDotsPerMeterX(image_.dotsPerMeterX());
            out.setDotsPerMeterY(image_.dotsPerMeterY());
            QPainter copy(&out);
            copy.drawImage(QPoint(0, 0), image_, box);
        }
        QString error;
        if (!json_file::write_file_atomic(path, png_writer::encode_rgb(out), 0644, &error))
            throw DifferentialError(QStringLiteral("Impossible d'écrire l'image %1 : %2").arg(path, error));
        return path;
    }

private:
    QImage image_;
    QPainter painter_;
};

// ---- scattered values on a grid

struct Samples {
    std::vector<double> x, y, z;
    double reach() const
    {
        double r = 0;
        for (size_t i = 0; i < x.size(); ++i) r = std::max(r, std::hypot(x[i], y[i]));
        return r;
    }
};

double number(const Json& map, const char* key, double fallback = 0)
{
    if (!map.is_object()) return fallback;
    const auto it = map.find(key);
    return it != map.end() && it->is_number() ? it->get<double>() : fallback;
}

bool has_non_empty(const Json& map, const char* key)
{
    if (!map.is_object()) return false;
    const auto it = map.find(key);
    return it != map.end() && !it->is_null() && !it->empty();
}

Json member(const Json& map, const char* key)
{
    if (!map.is_object()) return Json();
    const auto it = map.find(key);
    return it == map.end() ? Json() : *it;
}

// x, y and one value of the differential points.
Samples differential_samples(const Json& differential_data, const char* value_key)
{
    Samples s;
    const Json points = member(differential_data, "points");
    if (!points.is_array()) return s;
    for (const Json& p : points) {
        s.x.push_back(number(p, "x"));
        s.y.push_back(number(p, "y"));
        s.z.push_back(number(p, value_key));
    }
    return s;
}

// Curvature of a pivot's points, positions from x/y or from radius/theta.
Samples curvature_samples(const Json& pivot)
{
    Samples s;
    const Json points = member(pivot, "points");
    if (!points.is_array()) return s;
    for (const Json& p : points) {
        if (!p.is_object()) continue;
        const double r = number(p, "radius"), t = number(p, "theta");
        s.x.push_back(p.contains("x") ? number(p, "x") : r * std::cos(t));
        s.y.push_back(p.contains("y") ? number(p, "y") : r * std::sin(t));
        s.z.push_back(number(p, "curvature"));
    }
    return s;
}

struct GriddedMap {
    numeric::Grid grid;
    std::vector<double> xs, ys;
    double reach = 0;
    double lo = 0, hi = 0;  // value range on the grid
};

// n x n grid over the samples' bounding box; cubic unless told otherwise.
// Throws when the values cannot be interpolated.
GriddedMap grid_samples(const Samples& s, int n, bool mask,
                        numeric::Interpolation method = numeric::Interpolation::Cubic)
{
    GriddedMap m;
    const auto [xmin, xmax] = std::minmax_element(s.x.begin(), s.x.end());
    const auto [ymin, ymax] = std::minmax_element(s.y.begin(), s.y.end());
    m.xs = numeric::linspace(*xmin, *xmax, n);
    m.ys = numeric::linspace(*ymin, *ymax, n);
    QString error;
    auto grid = numeric::interpolate_on_grid(s.x, s.y, s.z, m.xs, m.ys, method, &error);
    if (!grid) throw DifferentialError(QStringLiteral("Interpolation impossible : ") + error);
    m.grid = std::move(*grid);
    m.reach = s.reach();
    if (mask) numeric::empty_outside_disc(m.grid, m.xs, m.ys, m.reach);
    const auto range = numeric::value_range(m.grid.values);
    if (!range) throw DifferentialError(QStringLiteral("Aucune valeur interpolée"));
    m.lo = range->first;
    m.hi = range->second;
    return m;
}

double largest_magnitude(const std::vector<double>& values)
{
    double m = 0;
    for (double v : values)
        if (!std::isnan(v)) m = std::max(m, std::abs(v));
    return m > 0 ? m : 1e-9;
}

// ---- axes

// Equal-scale limits: a square around [xlo, xhi] x [ylo, yhi].
PlotAxes square_axes(const QRectF& rect, double xlo, double xhi, double ylo, double yhi)
{
    const double side = std::min(rect.width(), rect.height());
    const QRectF r(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    const double span = std::max({xhi - xlo, yhi - ylo, 1e-9});
    const double cx = (xlo + xhi) / 2, cy = (ylo + yhi) / 2;
    return PlotAxes{r, cx - span / 2, cx + span / 2, cy - span / 2, cy + span / 2};
}

void paint_map(Canvas& c, const PlotAxes& ax, const GriddedMap& m, const drawing::Bands& bands)
{
    const drawing::View view{ax.xlo, ax.ylo, ax.xhi - ax.xlo};
    const QSize size(static_cast<int>(std::lround(ax.rect.width())), static_cast<int>(std::lround(ax.rect.height())));
    const QImage picture = drawing::fill_picture(size, kDpi, view, m.grid, m.xs, m.ys, bands);
    c.p().drawImage(ax.rect.topLeft(), picture);
}

// Contour lines, drawn into the axes' own picture so they stay inside it.
void paint_contour_lines(Canvas& c, const PlotAxes& ax, const GriddedMap& m, const std::vector<double>& levels,
                         double width_pt, double opacity)
{
    const drawing::View view{ax.xlo, ax.ylo, ax.xhi - ax.xlo};
    const QSize size(static_cast<int>(std::lround(ax.rect.width())), static_cast<int>(std::lround(ax.rect.height())));
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    drawing::draw_contours(layer, kDpi, view, m.grid, m.xs, m.ys, levels, width_pt, opacity);
    c.p().drawImage(ax.rect.topLeft(), layer);
}

// One inline label per level, on its line near a point that turns around
// the map from level to level, so neighbouring labels do not pile up.
void paint_contour_labels(Canvas& c, const PlotAxes& ax, const GriddedMap& m, const std::vector<double>& levels)
{
    for (size_t k = 0; k < levels.size(); ++k) {
        const double level = levels[k];
        const double angle = 2.4 * static_cast<double>(k);
        const double tx = 0.6 * m.reach * std::cos(angle), ty = 0.6 * m.reach * std::sin(angle);
        std::vector<std::pair<int, int>> cells;
        for (int r = 0; r + 1 < m.grid.rows; ++r)
            for (int col = 0; col + 1 < m.grid.cols; ++col) {
                const double a = m.grid.at(r, col), b = m.grid.at(r, col + 1);
                if (std::isnan(a) || std::isnan(b)) continue;
                if ((a - level) * (b - level) < 0) cells.emplace_back(r, col);
            }
        if (cells.empty()) continue;
        const auto nearest = std::min_element(cells.begin(), cells.end(), [&](const auto& a, const auto& b) {
            return std::hypot(m.xs[a.second] - tx, m.ys[a.first] - ty) <
                   std::hypot(m.xs[b.second] - tx, m.ys[b.first] - ty);
        });
        const auto [r, col] = *nearest;
        const QPointF at = ax.at(m.xs[col], m.ys[r]);
        const QString label = QString::number(level, 'f', 2);
        c.p().setFont(Canvas::font(8));
        const QRectF box = c.p().fontMetrics().boundingRect(label);
        QRectF r2(0, 0, box.width() + 4, box.height());
        r2.moveCenter(at);
        c.p().fillRect(r2, QColor(255, 255, 255, 150));
        c.text(at, label, 8, Qt::AlignCenter, false, QColor(0, 0, 0, 200));
    }
}

void paint_circles(Canvas& c, const PlotAxes& ax, int up_to, double reach, double opacity, double width_pt)
{
    QColor white(Qt::white);
    white.setAlphaF(opacity);
    c.p().setPen(QPen(white, Canvas::px(width_pt)));
    c.p().setBrush(Qt::NoBrush);
    const double scale = ax.rect.width() / (ax.xhi - ax.xlo);
    for (int r = 1; r <= up_to; ++r)
        if (r <= reach) c.p().drawEllipse(ax.at(0, 0), r * scale, r * scale);
}

void paint_cross(Canvas& c, const PlotAxes& ax)
{
    QColor white(Qt::white);
    white.setAlphaF(0.5);
    QPen pen(white, Canvas::px(1));
    pen.setStyle(Qt::DashLine);
    c.p().setPen(pen);
    c.p().save();
    c.p().setClipRect(ax.rect);
    c.p().drawLine(ax.at(ax.xlo, 0), ax.at(ax.xhi, 0));
    c.p().drawLine(ax.at(0, ax.ylo), ax.at(0, ax.yhi));
    c.p().restore();
}

// Frame, ticks with their texts and axis labels; categories replace the x
// ticks when given (turned 45 degrees).
void paint_frame(Canvas& c, const PlotAxes& ax, const QString& xlabel, const QString& ylabel, bool grid = false,
                 const QStringList& categories = {})
{
    QPainter& p = c.p();
    const double tick = Canvas::px(3.5);
    const auto yt = figure_painting::ticks(ax.ylo, ax.yhi, 6);
    const double ystep = yt.size() > 1 ? yt[1] - yt[0] : 1;
    for (double t : yt) {
        const QPointF l = ax.at(ax.xlo, t);
        if (grid) {
            p.setPen(QPen(QColor(176, 176, 176, 77), Canvas::px(0.8)));
            p.drawLine(l, QPointF(ax.rect.right(), l.y()));
        }
        p.setPen(QPen(Qt::black, Canvas::px(0.8)));
        p.drawLine(l, l - QPointF(tick, 0));
        c.text(l - QPointF(tick + 4, 0), figure_painting::tick_text(t, ystep), 10, Qt::AlignRight | Qt::AlignVCenter);
    }
    double label_drop = tick + Canvas::px(14);
    if (categories.isEmpty()) {
        const auto xt = figure_painting::ticks(ax.xlo, ax.xhi, 6);
        const double xstep = xt.size() > 1 ? xt[1] - xt[0] : 1;
        for (double t : xt) {
            const QPointF b = ax.at(t, ax.ylo);
            if (grid) {
                p.setPen(QPen(QColor(176, 176, 176, 77), Canvas::px(0.8)));
                p.drawLine(b, QPointF(b.x(), ax.rect.top()));
            }
            p.setPen(QPen(Qt::black, Canvas::px(0.8)));
            p.drawLine(b, b + QPointF(0, tick));
            c.text(b + QPointF(0, tick + 2), figure_painting::tick_text(t, xstep), 10, Qt::AlignHCenter | Qt::AlignTop);
        }
    } else {
        double longest = 0;
        for (int i = 0; i < categories.size(); ++i) {
            const QPointF b = ax.at(i, ax.ylo);
            if (grid) {
                p.setPen(QPen(QColor(176, 176, 176, 77), Canvas::px(0.8)));
                p.drawLine(b, QPointF(b.x(), ax.rect.top()));
            }
            p.setPen(QPen(Qt::black, Canvas::px(0.8)));
            p.drawLine(b, b + QPointF(0, tick));
            p.save();
            p.translate(b + QPointF(0, tick + 2));
            p.rotate(-45);
            c.text(QPointF(0, 0), categories[i], 10, Qt::AlignRight | Qt::AlignTop);
            p.restore();
            p.setFont(Canvas::font(10));
            longest = std::max(longest, static_cast<double>(p.fontMetrics().horizontalAdvance(categories[i])));
        }
        label_drop = tick + longest * 0.75 + Canvas::px(12);
    }
    p.setPen(QPen(Qt::black, Canvas::px(0.8)));
    p.setBrush(Qt::NoBrush);
    p.drawRect(ax.rect);
    c.text(QPointF(ax.rect.center().x(), ax.rect.bottom() + label_drop), xlabel, 10, Qt::AlignHCenter | Qt::AlignTop);
    p.setFont(Canvas::font(10));
    p.setPen(Qt::black);
    p.save();
    p.translate(ax.rect.left() - Canvas::px(40), ax.rect.center().y());
    p.rotate(-90);
    c.text(QPointF(0, 0), ylabel, 10, Qt::AlignCenter);
    p.restore();
}

// Vertical colour bar beside the axes, 0.8 of their height, with pointed
// ends when the scale is extended.
void paint_colour_bar(Canvas& c, const PlotAxes& ax, const drawing::Bands& bands, const QString& label,
                      bool extend, double shrink = 0.8)
{
    QPainter& p = c.p();
    const double height = ax.rect.height() * shrink;
    const QRectF bar(ax.rect.right() + Canvas::px(14), ax.rect.center().y() - height / 2, Canvas::px(14), height);
    const double lo = bands.levels.front(), hi = bands.levels.back();
    const double span = hi > lo ? hi - lo : 1;
    auto y_of = [&](double v) { return bar.bottom() - (v - lo) / span * bar.height(); };
    p.setPen(Qt::NoPen);
    for (size_t i = 0; i < bands.colours.size(); ++i)
        p.fillRect(QRectF(bar.left(), y_of(bands.levels[i + 1]), bar.width(),
                          y_of(bands.levels[i]) - y_of(bands.levels[i + 1]) + 0.5),
                   QColor(bands.colours[i]));
    QPainterPath outline;
    outline.addRect(bar);
    if (extend && bands.below && bands.above) {
        const double tip = bar.width();
        QPolygonF top({bar.topLeft(), QPointF(bar.center().x(), bar.top() - tip), bar.topRight()});
        QPolygonF bottom({bar.bottomLeft(), QPointF(bar.center().x(), bar.bottom() + tip), bar.bottomRight()});
        p.setBrush(QColor(*bands.above));
        p.drawPolygon(top);
        p.setBrush(QColor(*bands.below));
        p.drawPolygon(bottom);
        outline = QPainterPath();
        outline.addPolygon(QPolygonF({bar.bottomLeft(), bar.topLeft(), QPointF(bar.center().x(), bar.top() - tip),
                                      bar.topRight(), bar.bottomRight(),
                                      QPointF(bar.center().x(), bar.bottom() + tip), bar.bottomLeft()}));
    }
    p.setPen(QPen(Qt::black, Canvas::px(0.8)));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    const auto t = figure_painting::ticks(lo, hi, 8);
    const double step = t.size() > 1 ? t[1] - t[0] : 1;
    double widest = 0;
    p.setFont(Canvas::font(10));
    for (double v : t) {
        const QPointF at(bar.right(), y_of(v));
        p.setPen(QPen(Qt::black, Canvas::px(0.8)));
        p.drawLine(at, at + QPointF(Canvas::px(3.5), 0));
        const QString s = figure_painting::tick_text(v, step);
        widest = std::max(widest, static_cast<double>(p.fontMetrics().horizontalAdvance(s)));
        c.text(at + QPointF(Canvas::px(5), 0), s, 10, Qt::AlignLeft | Qt::AlignVCenter);
    }
    p.save();
    p.translate(bar.right() + Canvas::px(8) + widest + Canvas::px(10), bar.center().y());
    p.rotate(-90);
    c.text(QPointF(0, 0), label, 10, Qt::AlignCenter);
    p.restore();
}

void paint_no_data(Canvas& c, const QRectF& rect, const QString& text, double pt = 12)
{
    c.text(rect.center(), text, pt, Qt::AlignCenter);
}

// Bounding-box square of the samples.
PlotAxes axes_for(const QRectF& rect, const Samples& s)
{
    const auto [xmin, xmax] = std::minmax_element(s.x.begin(), s.x.end());
    const auto [ymin, ymax] = std::minmax_element(s.y.begin(), s.y.end());
    return square_axes(rect, *xmin, *xmax, *ymin, *ymax);
}

PlotAxes reach_axes(const QRectF& rect, double reach)
{
    const double r = 1.1 * reach;
    return square_axes(rect, -r, r, -r, r);
}

QString fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }

QString signed_fixed(double v, int decimals) { return (v >= 0 ? QStringLiteral("+") : QString()) + fixed(v, decimals); }

// A diverging curvature or elevation map of the differential points.
QString paint_differential_map(const QString& path, const Json& differential_data, const char* value_key,
                               const QString& bar_label, const QString& title, bool extras)
{
    const Samples s = differential_samples(differential_data, value_key);
    if (s.x.empty()) return QString();
    const GriddedMap m = grid_samples(s, 200, true);
    const double mag = largest_magnitude(s.z);
    const drawing::Bands bands = make_bands(m.lo, m.hi, 20, rdbu_r, -mag, mag, true);
    Canvas c(10, 10);
    const PlotAxes ax = reach_axes(QRectF(c.w() * 0.1, c.h() * 0.12, c.w() * 0.68, c.h() * 0.76), m.reach);
    paint_map(c, ax, m, bands);
    if (extras) {
        paint_contour_lines(c, ax, m, drawing::nice_levels(m.lo, m.hi, 10), 0.5, 0.3);
        paint_contour_labels(c, ax, m, drawing::nice_levels(m.lo, m.hi, 10));
        paint_circles(c, ax, 5, m.reach, 0.5, 1);
        paint_cross(c, ax);
    }
    paint_frame(c, ax, QStringLiteral("mm"), QStringLiteral("mm"));
    paint_colour_bar(c, ax, bands, bar_label, true);
    c.text(QPointF(ax.rect.center().x(), ax.rect.top() - Canvas::px(20)), title, 12, Qt::AlignHCenter | Qt::AlignBottom);
    return c.save(path);
}

// One curvature panel inside another figure.
void plot_single_topography(Canvas& c, const QRectF& panel, const Json& pivot, const QString& title, ColourScale scale)
{
    c.text(QPointF(panel.center().x(), panel.top()), title, 12, Qt::AlignHCenter | Qt::AlignTop);
    const QRectF inner = panel.adjusted(Canvas::px(40), Canvas::px(26), 0, -Canvas::px(36));
    const Samples s = curvature_samples(pivot);
    if (s.x.empty()) {
        paint_no_data(c, inner, QStringLiteral("Pas de données"));
        return;
    }
    const GriddedMap m = grid_samples(s, 150, true);
    const drawing::Bands bands = make_bands(m.lo, m.hi, 20, scale, m.lo, m.hi, false);
    const PlotAxes ax = axes_for(inner, s);
    paint_map(c, ax, m, bands);
    paint_circles(c, ax, 4, m.reach, 0.3, 0.5);
    paint_frame(c, ax, QStringLiteral("mm"), QStringLiteral("mm"));
}

struct Histogram {
    std::vector<double> edges;
    std::vector<int> counts;
};

Histogram histogram(const std::vector<double>& values, int bins)
{
    Histogram h;
    auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    double a = *lo, b = *hi;
    if (!(b > a)) {
        a -= 0.5;
        b += 0.5;
    }
    h.edges = numeric::linspace(a, b, bins + 1);
    h.counts.assign(bins, 0);
    for (double v : values) {
        int i = static_cast<int>((v - a) / (b - a) * bins);
        h.counts[std::clamp(i, 0, bins - 1)]++;
    }
    return h;
}

void paint_histogram(Canvas& c, const QRectF& panel, const std::vector<double>& values, double mean, QRgb colour,
                     const QString& legend, const QString& xlabel, const QString& title)
{
    const Histogram h = histogram(values, 30);
    const int top = *std::max_element(h.counts.begin(), h.counts.end());
    const double pad = (h.edges.back() - h.edges.front()) * 0.05;
    const PlotAxes ax{panel, h.edges.front() - pad, h.edges.back() + pad, 0, top * 1.05 + 1e-9};
    paint_frame(c, ax, xlabel, QStringLiteral("Fréquence"), true);
    QColor fill(colour);
    fill.setAlphaF(0.7);
    c.p().setPen(QPen(Qt::black, Canvas::px(0.8)));
    c.p().setBrush(fill);
    for (size_t i = 0; i < h.counts.size(); ++i)
        c.p().drawRect(QRectF(ax.at(h.edges[i], h.counts[i]), ax.at(h.edges[i + 1], 0)));
    QPen dashed(QColor(Qt::red), Canvas::px(2));
    dashed.setStyle(Qt::DashLine);
    c.p().setPen(dashed);
    c.p().drawLine(ax.at(mean, 0), ax.at(mean, ax.yhi));
    c.p().setFont(Canvas::font(10));
    const double tw = c.p().fontMetrics().horizontalAdvance(legend);
    const QRectF box(ax.rect.right() - tw - Canvas::px(44), ax.rect.top() + Canvas::px(6), tw + Canvas::px(38),
                     Canvas::px(18));
    c.p().setPen(QPen(QColor(204, 204, 204), Canvas::px(0.8)));
    c.p().setBrush(QColor(255, 255, 255, 204));
    c.p().drawRoundedRect(box, 4, 4);
    c.p().setPen(dashed);
    c.p().drawLine(QPointF(box.left() + Canvas::px(4), box.center().y()),
                   QPointF(box.left() + Canvas::px(24), box.center().y()));
    c.text(QPointF(box.left() + Canvas::px(28), box.center().y()), legend, 10, Qt::AlignLeft | Qt::AlignVCenter);
    c.text(QPointF(ax.rect.center().x(), ax.rect.top() - Canvas::px(6)), title, 12, Qt::AlignHCenter | Qt::AlignBottom);
}

void paint_stats_block(Canvas& c, const QRectF& panel, const QString& heading, const Json& stats, const char* prefix,
                       const QString& unit)
{
    auto at = [&](double fx, double fy) { return QPointF(panel.left() + fx * panel.width(), panel.bottom() - fy * panel.height()); };
    c.text(at(0.1, 0.9), heading, 14, Qt::AlignLeft | Qt::AlignVCenter, true);
    const char* labels[] = {"Moyenne: ", "Écart-type: ", "Maximum: ", "Minimum: ", "Amplitude: "};
    const char* suffixes[] = {"_mean", "_std", "_max", "_min", "_range"};
    const double ys[] = {0.70, 0.58, 0.46, 0.34, 0.22};
    for (int i = 0; i < 5; ++i) {
        const std::string key = std::string(prefix) + suffixes[i];
        c.text(at(0.1, ys[i]), QString::fromUtf8(labels[i]) + fixed(number(stats, key.c_str()), 3) + unit, 12,
               Qt::AlignLeft | Qt::AlignVCenter);
    }
}

// Follow-up entries as (x, y, curvature); unusable entries are skipped.
Samples topography_samples(const Json& entries)
{
    Samples s;
    if (!entries.is_array()) return s;
    for (const Json& e : entries) {
        if (e.is_object() && e.contains("x") && e.contains("y")) {
            s.x.push_back(number(e, "x"));
            s.y.push_back(number(e, "y"));
            s.z.push_back(number(e, "curvature"));
        } else if (e.is_object() && e.contains("radius") && e.contains("theta")) {
            const double r = number(e, "radius"), t = number(e, "theta");
            s.x.push_back(r * std::cos(t));
            s.y.push_back(r * std::sin(t));
            s.z.push_back(number(e, "curvature"));
        } else if (e.is_array() && e.size() >= 3 && e[0].is_number() && e[1].is_number() && e[2].is_number()) {
            s.x.push_back(e[0].get<double>());
            s.y.push_back(e[1].get<double>());
            s.z.push_back(e[2].get<double>());
        }
    }
    return s;
}

void paint_info_box(Canvas& c, const QPointF& corner, const QString& text, bool from_top, const QColor& fill)
{
    c.p().setFont(Canvas::font(10));
    const QStringList lines = text.split('\n');
    const QFontMetricsF fm(c.p().font());
    double w = 0;
    for (const QString& l : lines) w = std::max(w, fm.horizontalAdvance(l));
    const double pad = Canvas::px(5);
    const QSizeF size(w + 2 * pad, fm.lineSpacing() * lines.size() + 2 * pad);
    const QRectF box = from_top ? QRectF(corner, size) : QRectF(corner - QPointF(0, size.height()), size);
    c.p().setPen(QPen(Qt::black, Canvas::px(0.8)));
    c.p().setBrush(fill);
    c.p().drawRoundedRect(box, pad, pad);
    c.p().setPen(Qt::black);
    c.p().drawText(box.adjusted(pad, pad, -pad, -pad), Qt::AlignLeft | Qt::AlignTop, text);
}

QString k_text(const Json& block)
{
    const Json k = member(block, "k_steep");
    return k.is_number() ? fixed(k.get<double>(), 2) : QStringLiteral("N/A");
}

}  // namespace

// ---- font

QString choose_figure_font(const QStringList& installed_families)
{
    for (const QString& name : preferred_fonts())
        if (installed_families.contains(name)) return name;
    static const char* keywords[] = {"cjk", "chinese", "han", "ping", "hiragino", "st"};
    for (const QString& family : installed_families) {
        const QString lower = family.toLower();
        for (const char* k : keywords)
            if (lower.contains(QLatin1String(k))) return family;
    }
    return QStringLiteral("Arial Unicode MS");
}

QString setup_figure_font()
{
    try {
        const QStringList families = QFontDatabase().families();
        say(QStringLiteral("🔤 Polices disponibles : %1").arg(families.size()));
        const QString chosen = choose_figure_font(families);
        if (chosen == QStringLiteral("Arial Unicode MS") && !families.contains(chosen))
            say(QStringLiteral("⚠️ Aucune police chinoise trouvée, utilisation de Arial Unicode MS"));
        // The preferred list backs the chosen family up glyph by glyph.
        QStringList fallbacks = preferred_fonts();
        fallbacks.removeAll(chosen);
        QFont::insertSubstitutions(chosen, fallbacks);
        font_family_slot() = chosen;
        return chosen;
    } catch (const std::exception&) {
        return QStringLiteral("Arial Unicode MS");
    }
}

QString figure_font_family()
{
    const QString& family = font_family_slot();
    return family.isEmpty() ? QStringLiteral("Arial Unicode MS") : family;
}

// ---- labels

QString followup_info_text(const Json& differential_data)
{
    const Json header = member(differential_data, "header");
    const Json entries = member(differential_data, "topography_data");
    QString text = QStringLiteral("Points analysés: %1\n").arg(entries.is_array() ? entries.size() : 0);
    if (has_non_empty(header, "baseline_keratometry") && has_non_empty(header, "followup_keratometry")) {
        text += QStringLiteral("Baseline K: ") + k_text(header["baseline_keratometry"]) + QStringLiteral("D\n");
        text += QStringLiteral("Followup K: ") + k_text(header["followup_keratometry"]) + QStringLiteral("D\n");
    }
    if (has_non_empty(header, "keratometry_changes"))
        text += QStringLiteral("Δ K steep: ") + signed_fixed(number(header["keratometry_changes"], "k_steep_change"), 2) +
                QStringLiteral("D");
    return text;
}

QString change_label(const std::string& key)
{
    QString base = QString::fromStdString(key);
    base.replace(QStringLiteral("_change"), QString());
    QStringList words = base.split('_', Qt::SkipEmptyParts);
    for (QString& w : words) w = w.left(1).toUpper() + w.mid(1).toLower();
    return words.join(' ');
}

// ---- visualizer

PaintedDifferentialVisualizer::PaintedDifferentialVisualizer(const QString& output_dir)
    : DifferentialVisualizer(output_dir)
{
}

QString PaintedDifferentialVisualizer::file_path(const QString& name) const
{
    return QDir(output_dir()).filePath(name);
}

namespace {
QString stem(const QString& patient, const QString& eye, const QString& ts)
{
    return safe_file_part(patient) + "_" + safe_file_part(eye) + "_" + ts;
}
}  // namespace

QString PaintedDifferentialVisualizer::_generate_differential_map(const Json& differential_data,
                                                                  const QString& patient_name, const QString& eye,
                                                                  const QString& timestamp)
{
    const Json stats = member(differential_data, "statistics");
    const QString title = get_translated_text("differential_topography") + " - " + patient_name + " (" + eye +
                          ")\nΔ " + get_translated_text("curvature") + ": " +
                          fixed(number(stats, "curvature_change_mean"), 3) + " ± " +
                          fixed(number(stats, "curvature_change_std"), 3) + " D";
    return paint_differential_map(file_path("differential_" + stem(patient_name, eye, timestamp) + ".png"),
                                  differential_data, "curvature_change", get_translated_text("curvature_change"),
                                  title, true);
}

QString PaintedDifferentialVisualizer::_generate_elevation_differential(const Json& differential_data,
                                                                        const QString& patient_name,
                                                                        const QString& eye, const QString& timestamp)
{
    return paint_differential_map(file_path("elevation_diff_" + stem(patient_name, eye, timestamp) + ".png"),
                                  differential_data, "elevation_change",
                                  QStringLiteral("Changement d'élévation (mm)"),
                                  QStringLiteral("Différentielle d'Élévation - ") + patient_name + " (" + eye + ")",
                                  false);
}

QString PaintedDifferentialVisualizer::_generate_comparison_view(const Json& baseline_data, const Json& followup_data,
                                                                 const QString& patient_name, const QString& eye,
                                                                 const QString& timestamp)
{
    Canvas c(18, 6);
    const double top = Canvas::px(50), bottom = c.h() - Canvas::px(20);
    const double pw = c.w() / 3;
    auto panel = [&](int i) { return QRectF(i * pw + Canvas::px(30), top, pw - Canvas::px(110), bottom - top); };
    plot_single_topography(c, panel(0), baseline_data, get_translated_text("baseline_topography"), jet_colormap::jet);
    plot_single_topography(c, panel(1), followup_data, get_translated_text("followup_topography"), jet_colormap::jet);

    const PointArrays base = DifferentialCalculator::_points_to_array(member(baseline_data, "points"));
    const PointArrays follow = DifferentialCalculator::_points_to_array(member(followup_data, "points"));
    if (base.size() > 0 && follow.size() > 0) {
        const CommonGrid grid = DifferentialCalculator::_create_common_grid(base, follow, 100);
        const GridValues b = DifferentialCalculator::_interpolate_to_grid(base, grid);
        const GridValues f = DifferentialCalculator::_interpolate_to_grid(follow, grid);
        GriddedMap m;
        m.xs = grid.xs;
        m.ys = grid.ys;
        m.grid = numeric::Grid(grid.resolution, grid.resolution);
        for (int i = 0; i < grid.resolution; ++i)
            for (int j = 0; j < grid.resolution; ++j)
                if (grid.in_mask(i, j)) m.grid.at(i, j) = f.curvature.at(i, j) - b.curvature.at(i, j);
        if (const auto range = numeric::value_range(m.grid.values)) {
            const double mag = largest_magnitude(m.grid.values);
            const drawing::Bands bands = make_bands(range->first, range->second, 20, rdbu_r, -mag, mag, true);
            const QRectF p = panel(2);
            c.text(QPointF(p.center().x(), p.top()), get_translated_text("difference"), 12,
                   Qt::AlignHCenter | Qt::AlignTop);
            const PlotAxes ax = square_axes(p.adjusted(Canvas::px(40), Canvas::px(26), 0, -Canvas::px(36)),
                                            grid.xs.front(), grid.xs.back(), grid.ys.front(), grid.ys.back());
            paint_map(c, ax, m, bands);
            paint_frame(c, ax, QString(), QString());
            paint_colour_bar(c, ax, bands, QStringLiteral("Δ Courbure (D)"), true, 1.0);
        }
    }
    c.text(QPointF(c.w() / 2, c.h() * 0.02), get_translated_text("comparative_analysis") + " - " + patient_name + " (" +
                                                 eye + ")",
           14, Qt::AlignHCenter | Qt::AlignTop);
    return c.save(file_path("comparison_" + stem(patient_name, eye, timestamp) + ".png"));
}

QString PaintedDifferentialVisualizer::_generate_statistics_plot(const Json& differential_data,
                                                                 const QString& patient_name, const QString& eye,
                                                                 const QString& timestamp)
{
    const Json stats = member(differential_data, "statistics");
    if (!stats.is_object() || stats.empty()) return QString();
    Canvas c(12, 10);
    const double top = Canvas::px(60);
    const double cw = c.w() / 2, ch = (c.h() - top) / 2;
    auto cell = [&](int row, int col) {
        return QRectF(col * cw + Canvas::px(70), top + row * ch + Canvas::px(30), cw - Canvas::px(100),
                      ch - Canvas::px(90));
    };
    const Json points = member(differential_data, "points");
    if (points.is_array() && !points.empty()) {
        std::vector<double> curv, elev;
        for (const Json& p : points) {
            curv.push_back(number(p, "curvature_change"));
            elev.push_back(number(p, "elevation_change"));
        }
        const double cm = number(stats, "curvature_change_mean"), em = number(stats, "elevation_change_mean");
        paint_histogram(c, cell(0, 0), curv, cm, qRgb(135, 206, 235), "Moyenne: " + fixed(cm, 3) + "D",
                        get_translated_text("curvature_change"), get_translated_text("curvature_distribution"));
        paint_histogram(c, cell(0, 1), elev, em, qRgb(144, 238, 144), "Moyenne: " + fixed(em, 3) + "mm",
                        QStringLiteral("Changement d'élévation (mm)"), get_translated_text("elevation_distribution"));
    }
    paint_stats_block(c, QRectF(0, top + ch, cw, ch), get_translated_text("curvature_stats"), stats, "curvature_change",
                      QStringLiteral(" D"));
    paint_stats_block(c, QRectF(cw, top + ch, cw, ch), get_translated_text("elevation_stats"), stats,
                      "elevation_change", QStringLiteral(" mm"));
    c.text(QPointF(c.w() / 2, c.h() * 0.02),
           get_translated_text("statistical_analysis") + " - " + patient_name + " (" + eye + ")", 16,
           Qt::AlignHCenter | Qt::AlignTop);
    return c.save(file_path("statistics_" + stem(patient_name, eye, timestamp) + ".png"));
}

QString PaintedDifferentialVisualizer::_generate_followup_only_visualization(const Json& /*followup_data*/,
                                                                             const Json& differential_data,
                                                                             const QString& patient_name,
                                                                             const QString& eye,
                                                                             const QString& timestamp)
{
    try {
        const Samples s = topography_samples(member(differential_data, "topography_data"));
        if (s.x.empty()) return QString();
        std::optional<GriddedMap> m;
        const std::pair<numeric::Interpolation, const char*> methods[] = {
            {numeric::Interpolation::Cubic, "cubique"},
            {numeric::Interpolation::Linear, "linéaire"},
            {numeric::Interpolation::Nearest, "plus proche voisin"}};
        for (const auto& [method, name] : methods) {
            try {
                m = grid_samples(s, 100, false, method);
                break;
            } catch (const std::exception& e) {
                say(QStringLiteral("⚠️ Interpolation %1 impossible : ").arg(QString::fromUtf8(name)) +
                    QString::fromUtf8(e.what()).left(100));
            }
        }
        if (!m) throw DifferentialError(QStringLiteral("Aucune interpolation possible"));
        const drawing::Bands bands = make_bands(m->lo, m->hi, 20, rdylbu_r, m->lo, m->hi, false);
        Canvas c(10, 8);
        const PlotAxes ax = axes_for(QRectF(c.w() * 0.1, c.h() * 0.14, c.w() * 0.7, c.h() * 0.76), s);
        paint_map(c, ax, *m, bands);
        paint_frame(c, ax, QStringLiteral("X (mm)"), QStringLiteral("Y (mm)"));
        paint_colour_bar(c, ax, bands, QStringLiteral("Courbure (D)"), false, 1.0);
        c.text(QPointF(ax.rect.center().x(), ax.rect.top() - Canvas::px(8)),
               "Topographie de Suivi - " + patient_name + " (" + eye + ")\nAnalyse post-remodelage", 14,
               Qt::AlignHCenter | Qt::AlignBottom, true);
        paint_info_box(c,
                       QPointF(ax.rect.left() + 0.02 * ax.rect.width(), ax.rect.bottom() - 0.98 * ax.rect.height()),
                       followup_info_text(differential_data), true, QColor(255, 255, 255, 204));
        return c.save(file_path(stem(patient_name, eye, "") + "followup_analysis_" + timestamp + ".png"));
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur visualisation suivi : ") + QString::fromUtf8(e.what()));
        return QString();
    }
}

QString PaintedDifferentialVisualizer::_generate_keratometry_comparison(const Json& differential_data,
                                                                        const QString& patient_name,
                                                                        const QString& eye, const QString& timestamp)
{
    try {
        const Json header = member(differential_data, "header");
        if (!has_non_empty(header, "baseline_keratometry") || !has_non_empty(header, "followup_keratometry"))
            return QString();
        const Json base = header["baseline_keratometry"], follow = header["followup_keratometry"];
        Canvas c(14, 6);
        const double top = Canvas::px(60), bottom = c.h() - Canvas::px(110);
        const QRectF left(Canvas::px(80), top, c.w() / 2 - Canvas::px(120), bottom - top);
        const QRectF right(c.w() / 2 + Canvas::px(80), top, c.w() / 2 - Canvas::px(120), bottom - top);

        // Grouped bars of the two blocks.
        const QStringList cats = {"K Steep", "K Flat", "Axe Steep", "Axe Flat"};
        const char* keys[] = {"k_steep", "k_flat", "axe_steep", "axe_flat"};
        double hi = 0, lo = 0;
        for (const char* k : keys) {
            hi = std::max({hi, number(base, k), number(follow, k)});
            lo = std::min({lo, number(base, k), number(follow, k)});
        }
        const double room = (hi - lo) * 0.1 + 1;
        const PlotAxes ax{left, -0.6, 3.6, lo < 0 ? lo - room : 0, hi + room};
        paint_frame(c, ax, QStringLiteral("Paramètres"), QStringLiteral("Valeurs"), true, cats);
        const double width = 0.35;
        QColor sky(135, 206, 235), coral(240, 128, 128);
        sky.setAlphaF(0.8);
        coral.setAlphaF(0.8);
        for (int i = 0; i < 4; ++i) {
            const double values[2] = {number(base, keys[i]), number(follow, keys[i])};
            for (int side = 0; side < 2; ++side) {
                const double centre = i + (side == 0 ? -width / 2 : width / 2);
                c.p().setPen(Qt::NoPen);
                c.p().setBrush(side == 0 ? sky : coral);
                c.p().drawRect(QRectF(ax.at(centre - width / 2, values[side]), ax.at(centre + width / 2, 0)).normalized());
                const QString label = i < 2 ? fixed(values[side], 2) + "D" : fixed(values[side], 0) + "°";
                c.text(ax.at(centre, values[side] + (i < 2 ? 0.1 : 2)), label, 8, Qt::AlignHCenter | Qt::AlignBottom);
            }
        }
        c.text(QPointF(left.center().x(), left.top() - Canvas::px(6)), QStringLiteral("Comparaison Kératométrique"), 12,
               Qt::AlignHCenter | Qt::AlignBottom);
        // Legend.
        const QRectF legend(left.left() + Canvas::px(6), left.top() + Canvas::px(6), Canvas::px(80), Canvas::px(36));
        c.p().setPen(QPen(QColor(204, 204, 204), Canvas::px(0.8)));
        c.p().setBrush(QColor(255, 255, 255, 204));
        c.p().drawRoundedRect(legend, 4, 4);
        const QString names[2] = {"Baseline", "Follow-up"};
        for (int side = 0; side < 2; ++side) {
            const double y = legend.top() + Canvas::px(10 + 16 * side);
            c.p().setPen(Qt::NoPen);
            c.p().setBrush(side == 0 ? sky : coral);
            c.p().drawRect(QRectF(legend.left() + Canvas::px(4), y - Canvas::px(4), Canvas::px(16), Canvas::px(8)));
            c.text(QPointF(legend.left() + Canvas::px(24), y), names[side], 10, Qt::AlignLeft | Qt::AlignVCenter);
        }

        // Changes.
        c.text(QPointF(right.center().x(), right.top() - Canvas::px(6)), QStringLiteral("Évolution des Paramètres"), 12,
               Qt::AlignHCenter | Qt::AlignBottom);
        const Json changes = member(header, "keratometry_changes");
        if (!changes.is_object() || changes.empty()) {
            c.p().setPen(QPen(Qt::black, Canvas::px(0.8)));
            c.p().setBrush(Qt::NoBrush);
            c.p().drawRect(right);
            paint_no_data(c, right, QStringLiteral("Pas de données\nde changement"));
        } else {
            QStringList labels;
            std::vector<double> values;
            for (auto it = changes.begin(); it != changes.end(); ++it)
                if (it.key().find("_change") != std::string::npos && it->is_number()) {
                    labels << change_label(it.key());
                    values.push_back(it->get<double>());
                }
            if (!values.empty()) {
                const auto [mn, mx] = std::minmax_element(values.begin(), values.end());
                const double vlo = std::min(0.0, *mn), vhi = std::max(0.0, *mx);
                const double pad = (vhi - vlo) * 0.15 + 0.1;
                const PlotAxes cx{right, -0.6, values.size() - 0.4, vlo - pad, vhi + pad};
                paint_frame(c, cx, QStringLiteral("Paramètres"), QStringLiteral("Changement (Δ)"), true, labels);
                c.p().setPen(QPen(QColor(0, 0, 0, 77), Canvas::px(1)));
                c.p().drawLine(cx.at(cx.xlo, 0), cx.at(cx.xhi, 0));
                for (size_t i = 0; i < values.size(); ++i) {
                    const double v = values[i];
                    QColor colour = v > 0 ? QColor(Qt::green) : v < 0 ? QColor(Qt::red) : QColor(Qt::gray);
                    colour.setAlphaF(0.7);
                    c.p().setPen(Qt::NoPen);
                    c.p().setBrush(colour);
                    c.p().drawRect(QRectF(cx.at(i - 0.4, v), cx.at(i + 0.4, 0)).normalized());
                    if (v >= 0)
                        c.text(cx.at(i, v + 0.01), signed_fixed(v, 2), 9, Qt::AlignHCenter | Qt::AlignBottom);
                    else
                        c.text(cx.at(i, v - 0.05), signed_fixed(v, 2), 9, Qt::AlignHCenter | Qt::AlignTop);
                }
            }
        }
        c.text(QPointF(c.w() / 2, Canvas::px(6)),
               "Analyse Différentielle Kératométrique - " + patient_name + " (" + eye + ")", 16,
               Qt::AlignHCenter | Qt::AlignTop, true);
        const Json entries = member(differential_data, "topography_data");
        paint_info_box(c, QPointF(c.w() * 0.02, c.h() * 0.98),
                       "Date d'analyse: " + timestamp + "\nPoints analysés: " +
                           QString::number(entries.is_array() ? entries.size() : 0),
                       false, QColor(211, 211, 211, 204));
        return c.save(file_path(stem(patient_name, eye, "") + "keratometry_comparison_" + timestamp + ".png"));
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur comparaison kératométrique : ") + QString::fromUtf8(e.what()));
        return QString();
    }
}

QString PaintedDifferentialVisualizer::generate_single_topography_image(const Json& pivot_data,
                                                                        const QString& patient_name,
                                                                        const QString& eye, const QString& timestamp,
                                                                        const QString& suffix)
{
    const Samples s = curvature_samples(pivot_data);
    if (s.x.empty()) return QString();
    const GriddedMap m = grid_samples(s, 150, true);
    const drawing::Bands bands = make_bands(m.lo, m.hi, 20, jet_colormap::jet, m.lo, m.hi, false);
    Canvas c(10, 10);
    const PlotAxes ax = reach_axes(QRectF(c.w() * 0.1, c.h() * 0.12, c.w() * 0.68, c.h() * 0.76), m.reach);
    paint_map(c, ax, m, bands);
    paint_contour_lines(c, ax, m, drawing::nice_levels(m.lo, m.hi, 10), 0.5, 0.3);
    paint_circles(c, ax, 5, m.reach, 0.5, 1);
    paint_frame(c, ax, QStringLiteral("mm"), QStringLiteral("mm"));
    paint_colour_bar(c, ax, bands, QStringLiteral("Courbure (D)"), false);
    c.text(QPointF(ax.rect.center().x(), ax.rect.top() - Canvas::px(20)),
           "Topographie " + suffix + " - " + patient_name + " (" + eye + ")", 12, Qt::AlignHCenter | Qt::AlignBottom);
    const QString name = suffix.isEmpty() ? "topography_" + stem(patient_name, eye, timestamp)
                                          : "topography_" + safe_file_part(suffix) + "_" +
                                                stem(patient_name, eye, timestamp);
    return c.save(file_path(name + ".png"));
}

QString PaintedDifferentialVisualizer::generate_baseline_image(const Json& pivot_data, const QString& patient_name,
                                                               const QString& eye, const QString& timestamp)
{
    try {
        const Samples s = curvature_samples(pivot_data);
        if (s.x.empty()) return QString();
        const GriddedMap m = grid_samples(s, 100, true);
        const drawing::Bands bands = make_bands(m.lo, m.hi, 20, jet_colormap::jet, m.lo, m.hi, false);
        Canvas c(6, 6);
        const PlotAxes ax = axes_for(QRectF(0, 0, c.w(), c.h()).adjusted(Canvas::px(10), Canvas::px(10),
                                                                        -Canvas::px(10), -Canvas::px(10)),
                                     s);
        paint_map(c, ax, m, bands);
        return c.save(file_path("baseline_" + stem(patient_name, eye, timestamp) + ".png"));
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur génération image de base : ") + QString::fromUtf8(e.what()));
        return QString();
    }
}

// ---- registration

void install_differential_figures()
{
    static std::once_flag once;
    std::call_once(once, [] {
        setup_figure_font();
        set_visualizer_factory([](const QString& images_dir) -> std::unique_ptr<DifferentialVisualizer> {
            return std::make_unique<PaintedDifferentialVisualizer>(images_dir);
        });
        set_report_generator(generate_differential_report);
    });
}

}  // namespace differential_topography_core
