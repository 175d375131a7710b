/*
 * Paints one figure with a column for each eye: a colour map, a text box and a curve. The
 * constructor computes once: it takes colour limits from the whole run, fills a panel for each eye
 * that has data, lays the panels out and then rasterises the maps. That order counts, because a
 * raster takes its colours from the limits and its size from the layout. Panel rectangles are in
 * canvas units, so painting only reads the panels through a scaled painter and a resize recomputes
 * nothing.
 */
#include "tools/tms4_static_figure.h"

#include "topographes/map_drawing.h"
#include "tools/figure_painting.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace tms4 {

namespace {

namespace drawing = improved_topography_generator::drawing;
using figure_painting::font_pt;
using figure_painting::tick_text;
using figure_painting::ticks;

// Both the map raster and its colour bar use this count, so their colour steps match.
constexpr int kBands = 29;  // 30 levels
constexpr double kTop = 50;
// The figure is laid out on a fixed 18 x 12 inch canvas at 100 dpi and
// scaled to the window, so its text keeps its proportions to the plots.
constexpr double kCanvasW = 1800, kCanvasH = 1200;

QFont monospace_pt(double pt)
{
    QFont f(QStringLiteral("monospace"));
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    f.setPointSizeF(pt);
    return f;
}

}  // namespace

Tms4StaticFigure::Tms4StaticFigure(tms4_pivot::ViewerRun run, QWidget* parent) : QWidget(parent), run_(std::move(run))
{
    setWindowTitle(QStringLiteral("Analyse Topographique Complète TMS4"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    limits_ = tms4_pivot::shared_colour_limits(run_);
    const QString codes[2] = {QStringLiteral("OD"), QStringLiteral("OS")};
    for (int c = 0; c < 2; ++c) {
        Panel& p = panels_[c];
        p.eye = run_.eye(codes[c]);
        // An eye without data leaves its panel at the defaults: no map is rendered and paintEvent
        // skips the column, which stays blank.
        if (!p.eye) continue;
        json_file::Json record = json_file::Json::object();
        if (const auto rec = run_.infos.find(codes[c]); rec != run_.infos.end()) record = rec->second;
        p.title = static_map_title(codes[c], record);
        p.map = tms4_pivot::build_power_map(p.eye->points, 300, 2.0);
        if (p.map) {
            // Equal scale: a square around the data's bounding box.
            const double w = p.map->xs.back() - p.map->xs.front(), h = p.map->ys.back() - p.map->ys.front();
            // The longer side sets the span and the shorter one is centred in it. Data 8 mm wide
            // from x = -4 and 10 mm high give a span of 10 and view_x0 = -4 - (10 - 8) / 2 = -5.
            // The lower bound keeps later divisions by the span finite.
            p.view_span = std::max({w, h, 1e-6});
            p.view_x0 = p.map->xs.front() - (p.view_span - w) / 2;
            p.view_y0 = p.map->ys.front() - (p.view_span - h) / 2;
        }
        p.keratometry = keratometry_box_lines(p.eye->roc, record);
        p.eccentricity = eccentricity_box_lines(record);
        p.profile = radial_curvature_profile(p.eye->roc);
    }
    resize(figure_painting::figure_size(QSize(1500, 1000)));
    layout_panels();
    for (Panel& p : panels_) render_map(p);
}

// Cuts each column into four units of height: two for the map, one for the text box, one for the
// profile. A column is (1800 - 40 - 54) / 2 = 853 wide and a unit (1130 - 84.75) / 4, about 261
// high.
void Tms4StaticFigure::layout_panels()
{
    const double margin = 20, col_gap = 0.2 * (kCanvasW / 2.0) * 0.3;
    const double cw = (kCanvasW - 2 * margin - col_gap) / 2;
    const double ah = kCanvasH - kTop - margin;
    const double row_gap = 0.3 * ah / 4 * 0.5;
    const double unit = (ah - 2 * row_gap) / 4;
    for (int c = 0; c < 2; ++c) {
        Panel& p = panels_[c];
        const double x = margin + c * (cw + col_gap);
        const QRectF r1(x, kTop, cw, 2 * unit);
        // The largest square that leaves 150 units across and 70 down for texts and colour bar;
        // min(703, 452.6) lets the height decide.
        const double side = std::max(10.0, std::min(r1.width() - 150, r1.height() - 70));
        p.map_rect = QRectF(x + 55 + (r1.width() - 150 - side) / 2, kTop + 30, side, side);
        p.column_rect = QRectF(x, kTop, cw, ah);
        p.text_rect = QRectF(x, kTop + 2 * unit + row_gap, cw, unit);
        p.profile_rect = QRectF(x + 60, kTop + 3 * unit + 2 * row_gap + 22, cw - 80, unit - 22 - 38);
    }
}

// Rasterises at one image pixel per canvas unit, and paintEvent's painter scales the result.
// Without a map the image stays null, which paint_map tests.
void Tms4StaticFigure::render_map(Panel& p)
{
    p.image = QImage();
    if (!p.map) return;
    const QSize size(static_cast<int>(p.map_rect.width()), static_cast<int>(p.map_rect.height()));
    if (size.isEmpty()) return;
    const auto [lo, hi0] = limits_;
    // Equal limits leave no range to divide into bands, so the upper one is raised slightly;
    // paint_map must do the same for the colour bar.
    const double hi = hi0 > lo ? hi0 : lo + 1e-6;
    const drawing::Bands bands = figure_painting::jet_bands(lo, hi, kBands);
    const int dpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
    p.image = drawing::fill_picture(size, dpi, drawing::View{p.view_x0, p.view_y0, p.view_span}, p.map->grid,
                                    p.map->xs, p.map->ys, bands);
}

void Tms4StaticFigure::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // WA_OpaquePaintEvent stops Qt from clearing the widget, so the margins beside the canvas need
    // this fill too.
    painter.fillRect(rect(), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The smaller ratio fits the whole canvas, and the translation centres it. A window of 1500 x
    // 800 gives min(0.833, 0.667) = 0.667, a drawing 1200 wide and 150 pixels of white on each
    // side.
    const double scale = std::min(width() / kCanvasW, height() / kCanvasH);
    painter.translate((width() - kCanvasW * scale) / 2, (height() - kCanvasH * scale) / 2);
    painter.scale(scale, scale);
    painter.setPen(Qt::black);
    painter.setFont(font_pt(16, true));
    painter.drawText(QRectF(0, 8, kCanvasW, kTop - 16), Qt::AlignCenter,
                     QStringLiteral("Analyse Topographique Complète TMS4"));
    for (const Panel& p : panels_) {
        if (!p.eye) continue;
        paint_map(painter, p);
        paint_keratometry(painter, p);
        paint_profile(painter, p);
    }
}

void Tms4StaticFigure::paint_map(QPainter& painter, const Panel& p) const
{
    const QRectF r = p.map_rect;
    painter.setPen(Qt::black);
    painter.setFont(font_pt(14, true));
    painter.drawText(QRectF(p.column_rect.left(), r.top() - 30, p.column_rect.width(), 26), Qt::AlignCenter,
                     p.title);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r);
    painter.setFont(font_pt(9));
    painter.drawText(QRectF(r.left(), r.bottom() + 18, r.width(), 16), Qt::AlignCenter, QStringLiteral("mm"));
    figure_painting::paint_vertical_text(painter, QPointF(r.left() - 42, r.center().y()), QStringLiteral("mm"));
    if (!p.map || p.image.isNull()) return;

    painter.drawImage(r.topLeft(), p.image);
    // The image covers the inner half of the first frame's line, so the frame is drawn once more.
    painter.drawRect(r);
    painter.setFont(font_pt(8));
    const auto xt = ticks(p.view_x0, p.view_x0 + p.view_span, 6);
    const auto yt = ticks(p.view_y0, p.view_y0 + p.view_span, 6);
    const double xstep = xt.size() > 1 ? xt[1] - xt[0] : 1, ystep = yt.size() > 1 ? yt[1] - yt[0] : 1;
    for (double t : xt) {
        const double x = r.left() + (t - p.view_x0) / p.view_span * r.width();
        painter.drawLine(QPointF(x, r.bottom()), QPointF(x, r.bottom() + 4));
        painter.drawText(QRectF(x - 20, r.bottom() + 5, 40, 14), Qt::AlignCenter, tick_text(t, xstep));
    }
    for (double t : yt) {
        // Canvas y grows downwards and millimetres upwards, so the offset is taken from the bottom
        // edge: t = view_y0 lands on r.bottom().
        const double y = r.bottom() - (t - p.view_y0) / p.view_span * r.height();
        painter.drawLine(QPointF(r.left(), y), QPointF(r.left() - 4, y));
        painter.drawText(QRectF(r.left() - 34, y - 7, 28, 14), Qt::AlignRight | Qt::AlignVCenter,
                         tick_text(t, ystep));
    }
    const auto [lo, hi] = limits_;
    figure_painting::paint_colour_bar(painter, QRectF(r.right() + 12, r.top(), 16, r.height()), lo,
                                      hi > lo ? hi : lo + 1e-6, kBands, QStringLiteral("Puissance (D)"));
}

void Tms4StaticFigure::paint_keratometry(QPainter& painter, const Panel& p) const
{
    painter.setFont(monospace_pt(11));
    const QString text = p.keratometry.join(QLatin1Char('\n'));
    const QRectF area = p.text_rect.adjusted(10, 8, -10, -8);
    const QRectF bounds = painter.boundingRect(area, Qt::AlignLeft | Qt::AlignTop, text);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(QColor::fromRgba(figure_painting::ink::kLightBlue));
    painter.drawRoundedRect(bounds.adjusted(-6, -5, 6, 5), 6, 6);
    painter.drawText(bounds, Qt::AlignLeft | Qt::AlignTop, text);
}

void Tms4StaticFigure::paint_profile(QPainter& painter, const Panel& p) const
{
    const QRectF r = p.profile_rect;
    if (r.height() < 10) return;
    const CurvatureProfile& pr = p.profile;
    double ylo = INFINITY, yhi = -INFINITY;
    for (double v : pr.value)
        if (std::isfinite(v)) ylo = std::min(ylo, v), yhi = std::max(yhi, v);
    // With no finite value ylo is still infinite, and a fixed range lets the empty axes be drawn.
    if (!std::isfinite(ylo)) ylo = 40, yhi = 46;
    // Padding is 5 % of the range but at least 0.1, so a flat curve still gets an axis with
    // height. Values from 7.2 to 7.8 give max(0.03, 0.1) and an axis from 7.1 to 7.9.
    const double pad = std::max(0.05 * (yhi - ylo), 0.1);
    ylo -= pad, yhi += pad;
    const double xhi = pr.distance_mm.empty() ? 1.0 : std::max(pr.distance_mm.back(), 0.2);
    const double xlo = pr.distance_mm.empty() ? 0.0 : pr.distance_mm.front();
    const figure_painting::PlotAxes axes{r, xlo, xhi, ylo, yhi};
    auto to_px = [&axes](double x, double y) { return axes.at(x, y); };
    figure_painting::paint_grid_axes(painter, axes, ticks(xlo, xhi, 6), QStringLiteral("Profil radial de courbure"),
                                     QStringLiteral("Distance du centre (mm)"),
                                     QStringLiteral("Rayon de courbure (mm)"));

    // The line breaks where a distance has no positive sample.
    QPainterPath line;
    bool pen_down = false;
    // The first finite value after a gap starts a new subpath: for 7.7, NaN, 7.8, 7.9 the only
    // segment joins the last two. distance_mm must be at least as long as value.
    for (size_t i = 0; i < pr.value.size(); ++i) {
        if (!std::isfinite(pr.value[i])) {
            pen_down = false;
            continue;
        }
        const QPointF at = to_px(pr.distance_mm[i], pr.value[i]);
        if (pen_down) line.lineTo(at);
        else line.moveTo(at);
        pen_down = true;
    }
    painter.save();
    painter.setClipRect(r);
    painter.setPen(QPen(QColor(figure_painting::ink::kPlotBlue), 2.7));
    painter.drawPath(line);
    painter.restore();

    if (p.eccentricity.isEmpty()) return;
    painter.setFont(font_pt(10));
    const QString text = p.eccentricity.join(QLatin1Char('\n'));
    // Right alignment places the measured block at the plot's top right corner; the text is then
    // drawn left-aligned inside it, so its lines start flush.
    const QRectF bounds =
        painter.boundingRect(r.adjusted(8, 8, -8, -8), Qt::AlignRight | Qt::AlignTop, text);
    painter.setPen(Qt::black);
    painter.setBrush(QColor::fromRgba(figure_painting::ink::kYellowNote));
    painter.drawRoundedRect(bounds.adjusted(-5, -4, 5, 4), 5, 5);
    painter.drawText(bounds, Qt::AlignLeft | Qt::AlignTop, text);
}

void plot_comprehensive_analysis(const tms4_pivot::ViewerRun& run)
{
    figure_painting::show_until_closed(new Tms4StaticFigure(run));
}

}  // namespace tms4
