/*
 * Paints the parts of a figure onto a Canvas and writes the page as a cropped PNG. Samples become
 * a GriddedMap, make_bands turns a value range into coloured levels, and PlotAxes convert data
 * coordinates to pixels for the painting functions. These share the canvas's one QPainter, so call
 * order is layering order, and pen, brush and font settings carry over from one call to the next
 * unless set again. Saving comes last because it ends that painter. The font family is the one
 * process-wide state, guarded by a mutex.
 */
#include "topographes/figure_canvas.h"

#include "utils/json_file.h"
#include "utils/numeric/stats.h"
#include "utils/png_writer.h"

#include <QPainterPath>
#include <array>
#include <mutex>

namespace figure_canvas {

namespace {

// What a figure draws besides its data: the grid behind a plot, and a contour
// level's label on its half-clear box.
namespace ink {
// The fourth argument is alpha: 77 of 255 leaves the grid about 30% opaque. These colours have to
// be turned into a QColor with fromRgba, because the plain QRgb constructor drops alpha.
constexpr QRgb kGrid = qRgba(176, 176, 176, 77);
constexpr QRgb kLabelBox = qRgba(255, 255, 255, 150);
constexpr QRgb kLabelText = qRgba(0, 0, 0, 200);
}  // namespace ink

std::mutex& family_mutex()
{
    static std::mutex m;
    return m;
}

// Hands out a reference to the shared string, so callers hold family_mutex for as long as they
// touch it.
QString& family_slot()
{
    static QString family;
    return family;
}

}  // namespace

void set_font_family(const QString& family)
{
    std::lock_guard<std::mutex> lock(family_mutex());
    family_slot() = family;
}

// Returns a copy made under the lock, so the caller may keep it while another thread changes the
// family. An empty setting selects the fallback name.
QString font_family()
{
    std::lock_guard<std::mutex> lock(family_mutex());
    return family_slot().isEmpty() ? QStringLiteral("Arial Unicode MS") : family_slot();
}

// ---- canvas

void Canvas::text(const QPointF& at, const QString& s, double pt, int flags, bool bold, const QColor& colour)
{
    painter_.setFont(font(pt, bold));
    painter_.setPen(colour);
    // The oversized box keeps text from being wrapped or cut. It starts centred on the anchor, and
    // each edge flag moves the matching edge onto it: with AlignRight the text ends at at.x(),
    // while the centring flags leave the box where it is.
    const double big = 4000;
    QRectF r(at.x() - big / 2, at.y() - big / 2, big, big);
    if (flags & Qt::AlignLeft) r.moveLeft(at.x());
    if (flags & Qt::AlignRight) r.moveRight(at.x());
    if (flags & Qt::AlignTop) r.moveTop(at.y());
    if (flags & Qt::AlignBottom) r.moveBottom(at.y());
    painter_.drawText(r, flags, s);
}

// Crops the page to its non-white pixels plus a margin, writes it as a PNG and returns the same
// path. A failed write throws with the reason.
QString Canvas::save(const QString& path)
{
    // The painter is ended before the pixels are read, so nothing can be painted through it
    // afterwards.
    painter_.end();
    // The bounds start inverted so that the first inked pixel sets all four. On a blank page right
    // stays -1 and the full page is written uncropped.
    int left = image_.width(), top = image_.height(), right = -1, bottom = -1;
    // Only the low 24 bits are compared, so the top byte of a pixel never makes it count as ink.
    const QRgb paper = QColor(Qt::white).rgb();
    for (int y = 0; y < image_.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image_.constScanLine(y));
        for (int x = 0; x < image_.width(); ++x)
            if ((line[x] & 0xffffff) != (paper & 0xffffff)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    QImage out = image_;
    if (right >= 0) {
        // A tenth of an inch of margin: at 300 dpi that is 30 pixels a side. QRect built from two
        // points includes both corners, so the last inked row and column are kept.
        const int pad = kDpi / 10;
        const QRect box = QRect(QPoint(left, top), QPoint(right, bottom)).adjusted(-pad, -pad, pad, pad);
        out = QImage(box.size(), QImage::Format_RGB32);
        // A new QImage holds undefined pixels, and the padded box can reach past the page, so the
        // paper is laid down first.
        out.fill(Qt::white);
        // The resolution is carried over so that the cropped image keeps its physical scale.
        out.setDotsPerMeterX(image_.dotsPerMeterX());
        out.setDotsPerMeterY(image_.dotsPerMeterY());
        QPainter copy(&out);
        copy.drawImage(QPoint(0, 0), image_, box);
    }
    QString error;
    if (!json_file::write_file_atomic(path, png_writer::encode_rgb(out), 0644, &error))
        throw std::runtime_error(QStringLiteral("Impossible d'écrire l'image %1 : %2").arg(path, error).toStdString());
    return path;
}

// ---- colour scales

namespace {

// ColorBrewer schemes, low end first (already reversed: blue is low).
QRgb scheme_colour(const std::array<QRgb, 11>& anchors, double t)
{
    // NaN passes through clamp unchanged and cannot be cast to an index, so it is given the low
    // end's colour.
    if (std::isnan(t)) t = 0;
    t = std::clamp(t, 0.0, 1.0) * 10;
    // Eleven anchors make ten intervals. For t = 0.25 the scaled value 2.5 gives i = 2 and f =
    // 0.5, halfway between anchors 2 and 3. At t = 1 the index is held at 9 with f = 1, which
    // yields the last anchor without reading past the array.
    const int i = std::min(9, static_cast<int>(t));
    const double f = t - i;
    const QColor a(anchors[i]), b(anchors[i + 1]);
    return qRgb(static_cast<int>(std::lround(a.red() + f * (b.red() - a.red()))),
                static_cast<int>(std::lround(a.green() + f * (b.green() - a.green()))),
                static_cast<int>(std::lround(a.blue() + f * (b.blue() - a.blue()))));
}

}  // namespace


// Blue through near-white to red; t = 0.5 lands exactly on the sixth anchor, 0xf7f7f7.
QRgb rdbu_r(double t)
{
    static const std::array<QRgb, 11> a = {0x053061, 0x2166ac, 0x4393c3, 0x92c5de, 0xd1e5f0, 0xf7f7f7,
                                           0xfddbc7, 0xf4a582, 0xd6604d, 0xb2182b, 0x67001f};
    return scheme_colour(a, t);
}

// Blue through pale yellow to red, with 0xffffbf at t = 0.5.
QRgb rdylbu_r(double t)
{
    static const std::array<QRgb, 11> a = {0x313695, 0x4575b4, 0x74add1, 0xabd9e9, 0xe0f3f8, 0xffffbf,
                                           0xfee090, 0xfdae61, 0xf46d43, 0xd73027, 0xa50026};
    return scheme_colour(a, t);
}


// Bands at about n rounded levels over [lo, hi], coloured over [norm_lo, norm_hi].
drawing::Bands make_bands(double lo, double hi, int n, ColourScale scale, double norm_lo, double norm_hi, bool extend)
{
    drawing::Bands bands;
    bands.levels = drawing::nice_levels(lo, hi, n);
    // An empty or reversed norm range falls back to a span of 1, which avoids dividing by zero.
    const double span = norm_hi > norm_lo ? norm_hi - norm_lo : 1.0;
    for (size_t i = 0; i + 1 < bands.levels.size(); ++i) {
        // Each band takes the colour of its middle: levels 0, 1, 2 over a norm of 0 to 4 are
        // sampled at 0.125 and 0.375. There is one colour fewer than there are levels.
        const double mid = (bands.levels[i] + bands.levels[i + 1]) / 2;
        bands.colours.push_back(scale((mid - norm_lo) / span));
    }
    if (extend) {
        bands.below = scale(0);
        bands.above = scale(1);
    }
    return bands;
}



// n x n grid over the samples' bounding box; cubic unless told otherwise.
// Throws when the values cannot be interpolated.
GriddedMap grid_samples(const Samples& s, int n, bool mask,
                        numeric::Interpolation method)
{
    GriddedMap m;
    // The samples must not be empty, because the iterators are dereferenced straight away.
    const auto [xmin, xmax] = std::minmax_element(s.x.begin(), s.x.end());
    const auto [ymin, ymax] = std::minmax_element(s.y.begin(), s.y.end());
    m.xs = numeric::linspace(*xmin, *xmax, n);
    m.ys = numeric::linspace(*ymin, *ymax, n);
    QString error;
    auto grid = numeric::interpolate_on_grid(s.x, s.y, s.z, m.xs, m.ys, method, &error);
    if (!grid) throw std::runtime_error((QStringLiteral("Interpolation impossible : ") + error).toStdString());
    m.grid = std::move(*grid);
    m.reach = s.reach();
    // Masking comes before the range is measured, so values interpolated outside the disc do not
    // stretch lo and hi.
    if (mask) numeric::empty_outside_disc(m.grid, m.xs, m.ys, m.reach);
    const auto range = numeric::value_range(m.grid.values);
    if (!range) throw std::runtime_error("Aucune valeur interpolée");
    m.lo = range->first;
    m.hi = range->second;
    return m;
}

// Ignores NaN and returns a positive number even for empty or all-zero input, so a caller can use
// it as a scale limit or divisor. For example, {-3, 2} gives 3.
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
    // The largest centred square is used: a 400 x 300 rectangle gives a 300-pixel side. With x
    // from -4 to 4 and y from -3 to 3, the span is 8 and y widens to -4 to 4, so one unit measures
    // the same both ways. The 1e-9 floor keeps the span above zero when all points coincide.
    const double side = std::min(rect.width(), rect.height());
    const QRectF r(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    const double span = std::max({xhi - xlo, yhi - ylo, 1e-9});
    const double cx = (xlo + xhi) / 2, cy = (ylo + yhi) / 2;
    return PlotAxes{r, cx - span / 2, cx + span / 2, cy - span / 2, cy + span / 2};
}

void paint_map(Canvas& c, const PlotAxes& ax, const GriddedMap& m, const drawing::Bands& bands)
{
    // View carries a single span, taken from x, so the axes need equal x and y spans, as
    // square_axes gives them. Otherwise the picture would not line up with positions from ax.at.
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
    // The layer starts transparent so that the map painted earlier shows between the lines.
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
        // A turn of 2.4 radians is about 137.5 degrees, so successive levels aim at well-separated
        // directions. Level 0 aims at (0.6 reach, 0).
        const double angle = 2.4 * static_cast<double>(k);
        const double tx = 0.6 * m.reach * std::cos(angle), ty = 0.6 * m.reach * std::sin(angle);
        std::vector<std::pair<int, int>> cells;
        for (int r = 0; r + 1 < m.grid.rows; ++r)
            for (int col = 0; col + 1 < m.grid.cols; ++col) {
                const double a = m.grid.at(r, col), b = m.grid.at(r, col + 1);
                if (std::isnan(a) || std::isnan(b)) continue;
                // A negative product means the level lies strictly between two horizontal
                // neighbours. Pairs with a NaN are skipped, and a level with no crossing gets no
                // label.
                if ((a - level) * (b - level) < 0) cells.emplace_back(r, col);
            }
        if (cells.empty()) continue;
        const auto nearest = std::min_element(cells.begin(), cells.end(), [&](const auto& a, const auto& b) {
            return std::hypot(m.xs[a.second] - tx, m.ys[a.first] - ty) <
                   std::hypot(m.xs[b.second] - tx, m.ys[b.first] - ty);
        });
        const auto [r, col] = *nearest;
        // The label is centred on the left node of the crossing pair, so it sits within one grid
        // step of the line.
        const QPointF at = ax.at(m.xs[col], m.ys[r]);
        const QString label = QString::number(level, 'f', 2);
        // The font is set before measuring, since fontMetrics reports on the painter's current
        // font; the box must fit the 8-point text drawn below.
        c.p().setFont(Canvas::font(8));
        const QRectF box = c.p().fontMetrics().boundingRect(label);
        QRectF r2(0, 0, box.width() + 4, box.height());
        r2.moveCenter(at);
        c.p().fillRect(r2, QColor::fromRgba(ink::kLabelBox));
        c.text(at, label, 8, Qt::AlignCenter, false, QColor::fromRgba(ink::kLabelText));
    }
}

// Draws rings of radius 1, 2, 3 and so on in data units around the origin, up to up_to and no
// further than reach.
void paint_circles(Canvas& c, const PlotAxes& ax, int up_to, double reach, double opacity, double width_pt)
{
    QColor white(Qt::white);
    white.setAlphaF(opacity);
    c.p().setPen(QPen(white, Canvas::px(width_pt)));
    c.p().setBrush(Qt::NoBrush);
    // Pixels per data unit: 400 pixels over a span of 8 give 50, so the ring at 2 has a radius of
    // 100 pixels. Using one scale for both directions relies on equal-scale axes.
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
    // Zero may lie outside the limits, and the clip then keeps the lines from being drawn beyond
    // the axes. Restoring removes the clip for later painting.
    c.p().setClipRect(ax.rect);
    c.p().drawLine(ax.at(ax.xlo, 0), ax.at(ax.xhi, 0));
    c.p().drawLine(ax.at(0, ax.ylo), ax.at(0, ax.yhi));
    c.p().restore();
}

std::vector<Tick> axis_ticks(double lo, double hi, int n)
{
    const std::vector<double> values = figure_painting::ticks(lo, hi, n);
    // The step sets the number of decimals for every text, so labels on one axis match. A lone
    // tick has no step and is written as if it were 1.
    const double step = values.size() > 1 ? values[1] - values[0] : 1;
    std::vector<Tick> out;
    for (double v : values) out.push_back({v, figure_painting::tick_text(v, step)});
    return out;
}

std::vector<Tick> colour_bar_ticks(const drawing::Bands& bands)
{
    // Without levels there is no range to divide, so no ticks are returned.
    if (bands.levels.empty()) return {};
    return axis_ticks(bands.levels.front(), bands.levels.back(), 8);
}

// Frame, ticks with their texts and axis labels; categories replace the x
// ticks when given (turned 45 degrees).
void paint_frame(Canvas& c, const PlotAxes& ax, const QString& xlabel, const QString& ylabel, bool grid,
                 const QStringList& categories)
{
    QPainter& p = c.p();
    const double tick = Canvas::px(3.5);
    for (const Tick& t : axis_ticks(ax.ylo, ax.yhi, 6)) {
        const QPointF l = ax.at(ax.xlo, t.value);
        if (grid) {
            p.setPen(QPen(QColor::fromRgba(ink::kGrid), Canvas::px(0.8)));
            p.drawLine(l, QPointF(ax.rect.right(), l.y()));
        }
        // The pen is set again for every tick because the grid line and the text each leave their
        // own behind.
        p.setPen(QPen(Qt::black, Canvas::px(0.8)));
        p.drawLine(l, l - QPointF(tick, 0));
        c.text(l - QPointF(tick + 4, 0), t.text, 10, Qt::AlignRight | Qt::AlignVCenter);
    }
    double label_drop = tick + Canvas::px(14);
    if (categories.isEmpty()) {
        for (const Tick& t : axis_ticks(ax.xlo, ax.xhi, 6)) {
            const QPointF b = ax.at(t.value, ax.ylo);
            if (grid) {
                p.setPen(QPen(QColor::fromRgba(ink::kGrid), Canvas::px(0.8)));
                p.drawLine(b, QPointF(b.x(), ax.rect.top()));
            }
            p.setPen(QPen(Qt::black, Canvas::px(0.8)));
            p.drawLine(b, b + QPointF(0, tick));
            c.text(b + QPointF(0, tick + 2), t.text, 10, Qt::AlignHCenter | Qt::AlignTop);
        }
    } else {
        double longest = 0;
        for (int i = 0; i < categories.size(); ++i) {
            // Category i stands at x = i, so the axis limits have to cover 0 to size - 1 for the
            // names to fall inside the frame.
            const QPointF b = ax.at(i, ax.ylo);
            if (grid) {
                p.setPen(QPen(QColor::fromRgba(ink::kGrid), Canvas::px(0.8)));
                p.drawLine(b, QPointF(b.x(), ax.rect.top()));
            }
            p.setPen(QPen(Qt::black, Canvas::px(0.8)));
            p.drawLine(b, b + QPointF(0, tick));
            p.save();
            // Moving the origin to the tick before turning makes the name pivot there. Being
            // right-aligned, it ends at the tick and hangs down to the left.
            p.translate(b + QPointF(0, tick + 2));
            p.rotate(-45);
            c.text(QPointF(0, 0), categories[i], 10, Qt::AlignRight | Qt::AlignTop);
            p.restore();
            // Restoring brought back the font from before the text was drawn, so it is set again
            // before the name is measured.
            p.setFont(Canvas::font(10));
            longest = std::max(longest, static_cast<double>(p.fontMetrics().horizontalAdvance(categories[i])));
        }
        // Text turned 45 degrees drops by about 0.71 of its length; 0.75 leaves a little room. A
        // longest name of 100 pixels moves the axis label down by 75 plus the fixed parts.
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
                      bool extend, double shrink)
{
    QPainter& p = c.p();
    const double height = ax.rect.height() * shrink;
    const QRectF bar(ax.rect.right() + Canvas::px(14), ax.rect.center().y() - height / 2, Canvas::px(14), height);
    // Needs at least one level. If all levels are equal, the span of 1 avoids a division by zero.
    const double lo = bands.levels.front(), hi = bands.levels.back();
    const double span = hi > lo ? hi - lo : 1;
    auto y_of = [&](double v) { return bar.bottom() - (v - lo) / span * bar.height(); };
    p.setPen(Qt::NoPen);
    // Band i runs from level i up to level i + 1, and y grows downwards, so the upper level gives
    // the rectangle's top. The extra half pixel overlaps the band below to hide seams.
    for (size_t i = 0; i < bands.colours.size(); ++i)
        p.fillRect(QRectF(bar.left(), y_of(bands.levels[i + 1]), bar.width(),
                          y_of(bands.levels[i]) - y_of(bands.levels[i + 1]) + 0.5),
                   QColor(bands.colours[i]));
    QPainterPath outline;
    outline.addRect(bar);
    // Both end colours must exist before they are dereferenced. The outline is then replaced by
    // one path around the points, so that no line crosses the bar where they join it.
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
    double widest = 0;
    p.setFont(Canvas::font(10));
    for (const Tick& t : colour_bar_ticks(bands)) {
        const QPointF at(bar.right(), y_of(t.value));
        p.setPen(QPen(Qt::black, Canvas::px(0.8)));
        p.drawLine(at, at + QPointF(Canvas::px(3.5), 0));
        widest = std::max(widest, static_cast<double>(p.fontMetrics().horizontalAdvance(t.text)));
        c.text(at + QPointF(Canvas::px(5), 0), t.text, 10, Qt::AlignLeft | Qt::AlignVCenter);
    }
    p.save();
    // The label's distance follows the widest tick text, so long numbers push it outwards instead
    // of running into it.
    p.translate(bar.right() + Canvas::px(8) + widest + Canvas::px(10), bar.center().y());
    p.rotate(-90);
    c.text(QPointF(0, 0), label, 10, Qt::AlignCenter);
    p.restore();
}

void paint_no_data(Canvas& c, const QRectF& rect, const QString& text, double pt)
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
    // A tenth of extra room on each side: a reach of 5 gives limits of -5.5 to 5.5, centred on the
    // origin wherever the samples lie.
    const double r = 1.1 * reach;
    return square_axes(rect, -r, r, -r, r);
}

}  // namespace figure_canvas
