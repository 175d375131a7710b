/*
 * Shows an interactive figure with a column for each eye, whose map answers the mouse. The
 * constructor derives the data once, while layout and map rasters are in widget pixels and are
 * redone on each resize. A mouse position goes through hit(), which picks the panel and converts
 * to millimetres, and power_at() supplies the value; the handler stores the resulting text in the
 * panel and asks for a repaint. Painting only reads the panels. The conversion in hit() and its
 * inverse in paint_map() have to change together.
 */
#include "tools/tms4_viewer_window.h"

#include "topographes/map_drawing.h"
#include "tools/figure_painting.h"
#include "utils/number_format.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace tms4_pivot {

namespace {

namespace drawing = improved_topography_generator::drawing;
using figure_painting::font_pt;
using figure_painting::tick_text;
using figure_painting::ticks;

// The raster, the ticks and the mouse conversion share this view of 13 x 13 mm, whatever the
// extent of the data.
constexpr double kHalfView = 6.5;  // mm each side of the centre
const QString kFigureTitle = QStringLiteral(
    "Analyse Topographique Cornéenne TMS4\n📍 Survolez pour voir les valeurs en temps réel | Cliquez pour fixer une "
    "mesure");

}  // namespace

Tms4AnalysisWindow::Tms4AnalysisWindow(ViewerRun run, QWidget* parent) : QWidget(parent), run_(std::move(run))
{
    setWindowTitle(QStringLiteral("Analyse Topographique Cornéenne TMS4"));
    // Without tracking, Qt sends move events only while a button is held, and hovering would do
    // nothing.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    limits_ = shared_colour_limits(run_);
    const QString codes[2] = {QStringLiteral("OD"), QStringLiteral("OS")};
    for (int c = 0; c < 2; ++c) {
        Panel& p = panels_[c];
        p.eye = run_.eye(codes[c]);
        if (!p.eye) continue;
        const auto rec = run_.infos.find(codes[c]);
        if (rec != run_.infos.end()) p.record = rec->second;
        p.map = build_power_map(p.eye->points);
        p.profile = radial_profile(p.eye->points);
        p.table = analysis_table(*p.eye, p.record);
        p.title = map_title(codes[c], p.record);
    }
    // No layout is made here: Qt delivers a resize event before the window is first shown, and
    // resizeEvent does the layout and the rasters.
    resize(figure_painting::figure_size(QSize(1500, 960)));
}

// Layout gives a rectangle to both columns, so the map is tested here to return an empty one for a
// column without it.
QRectF Tms4AnalysisWindow::map_rect(int column) const
{
    const Panel& p = panels_[column];
    return p.map ? p.map_rect : QRectF();
}

// Cuts each column into four units of height, two of them for the map. At 1500 x 960 a column is
// (1500 - 40 - 45) / 2 = 707.5 wide, a unit (870 - 65.25) / 4 = 201.2 high and the map side
// min(557.5, 322.4) = 322.4.
void Tms4AnalysisWindow::layout_panels()
{
    const double margin = 20, top = 70, col_gap = 0.2 * (width() / 2.0) * 0.3;
    const double cw = (width() - 2 * margin - col_gap) / 2;
    const double ah = height() - top - margin;
    const double row_gap = 0.3 * ah / 4 * 0.5;
    const double unit = (ah - 2 * row_gap) / 4;
    for (int c = 0; c < 2; ++c) {
        Panel& p = panels_[c];
        const double x = margin + c * (cw + col_gap);
        const QRectF r1(x, top, cw, 2 * unit);
        p.column_rect = QRectF(x, top, cw, ah);
        // Map: titles above, tick labels left and below, colour bar right.
        const double side = std::max(10.0, std::min(r1.width() - 150, r1.height() - 80));
        p.map_rect = QRectF(x + 55 + (r1.width() - 150 - side) / 2, top + 42, side, side);
        p.profile_rect = QRectF(x + 60, top + 2 * unit + row_gap + 22, cw - 80, unit - 22 - 38);
        p.table_rect = QRectF(x, top + 3 * unit + 2 * row_gap, cw, unit);
    }
}

void Tms4AnalysisWindow::render_map(Panel& p)
{
    // Cleared first, so that an early return leaves no raster of the former size behind.
    p.image = QImage();
    if (!p.map) return;
    const QSize size(static_cast<int>(p.map_rect.width()), static_cast<int>(p.map_rect.height()));
    if (size.isEmpty()) return;
    const auto [lo, hi0] = limits_;
    const double hi = hi0 > lo ? hi0 : lo + 1e-6;
    const drawing::Bands bands = figure_painting::jet_bands(lo, hi, 29);
    const drawing::View view{-kHalfView, -kHalfView, 2 * kHalfView};
    const int dpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
    p.image = drawing::fill_picture(size, dpi, view, p.map->grid, p.map->xs, p.map->ys, bands);
    // The contours go into the raster, but their labels are drawn in paint_map, which has to ask
    // for the same levels.
    drawing::draw_contours(p.image, dpi, view, p.map->grid, p.map->xs, p.map->ys, drawing::nice_levels(lo, hi, 10),
                           0.5, 0.3);
}

void Tms4AnalysisWindow::resizeEvent(QResizeEvent*)
{
    layout_panels();
    for (Panel& p : panels_) render_map(p);
}

std::optional<std::pair<int, QPointF>> Tms4AnalysisWindow::hit(const QPointF& pos) const
{
    for (int c = 0; c < 2; ++c) {
        const Panel& p = panels_[c];
        // A hit implies a map, which is why the mouse handlers dereference p.map without a test.
        if (!p.map || !p.map_rect.contains(pos)) continue;
        const double x = -kHalfView + (pos.x() - p.map_rect.left()) / p.map_rect.width() * 2 * kHalfView;
        // Pixels grow downwards and millimetres upwards, hence the reversed sign. A quarter of the
        // way down, y = 6.5 - 0.25 * 13 = 3.25.
        const double y = kHalfView - (pos.y() - p.map_rect.top()) / p.map_rect.height() * 2 * kHalfView;
        return std::make_pair(c, QPointF(x, y));
    }
    return std::nullopt;
}

void Tms4AnalysisWindow::mousePressEvent(QMouseEvent* event)
{
    const auto h = hit(event->localPos());
    if (!h) return;
    Panel& p = panels_[h->first];
    const auto power = power_at(*p.map, h->second.x(), h->second.y());
    // A click where the map has no value keeps the earlier marker and read-out.
    if (!power) return;
    // Stored in millimetres, so the marker keeps its place on the map after a resize.
    p.marker = h->second;
    p.readout = click_readout(h->second.x(), h->second.y(), *power);
    update();
}

void Tms4AnalysisWindow::mouseMoveEvent(QMouseEvent* event)
{
    const auto h = hit(event->localPos());
    if (!h) return;
    Panel& p = panels_[h->first];
    const auto power = power_at(*p.map, h->second.x(), h->second.y());
    const QString code = p.eye->eye;
    // Over a hole in the map the title falls back to the plain one.
    const QString title = power ? hover_title(code, p.record, h->second.x(), h->second.y(), *power)
                                : map_title(code, p.record);
    // Mouse moves that leave the text unchanged cause no repaint.
    if (title == p.title) return;
    p.title = title;
    p.title_hover = power.has_value();
    update();
}

void Tms4AnalysisWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::black);
    painter.setFont(font_pt(14, true));
    painter.drawText(QRectF(0, 5, width(), 60), Qt::AlignHCenter | Qt::AlignTop, kFigureTitle);
    for (const Panel& p : panels_) {
        if (!p.eye) continue;
        paint_map(painter, p);
        paint_profile(painter, p);
        paint_table(painter, p);
    }
}

void Tms4AnalysisWindow::paint_map(QPainter& painter, const Panel& p) const
{
    const QRectF r = p.map_rect;
    painter.setPen(Qt::black);
    painter.setFont(font_pt(p.title_hover ? 11 : 12, true));
    painter.drawText(QRectF(p.column_rect.left(), r.top() - 42, p.column_rect.width(), 40), Qt::AlignCenter,
                     p.title);
    painter.drawRect(r);
    // Ticks and axis titles are drawn even when the map stays empty.
    auto to_px = [&r](double x, double y) {
        // Inverse of the conversion in hit(): (-6.5, 6.5) is the top left corner and (0, 0) the
        // centre.
        return QPointF(r.left() + (x + kHalfView) / (2 * kHalfView) * r.width(),
                       r.top() + (kHalfView - y) / (2 * kHalfView) * r.height());
    };
    painter.setFont(font_pt(8));
    for (int t = -6; t <= 6; t += 2) {
        const QPointF bx = to_px(t, -kHalfView), ly = to_px(-kHalfView, t);
        painter.drawLine(bx, bx + QPointF(0, 4));
        painter.drawText(QRectF(bx.x() - 15, bx.y() + 5, 30, 14), Qt::AlignCenter, QString::number(t));
        painter.drawLine(ly, ly - QPointF(4, 0));
        painter.drawText(QRectF(ly.x() - 32, ly.y() - 7, 26, 14), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(t));
    }
    painter.setFont(font_pt(9));
    painter.drawText(QRectF(r.left(), r.bottom() + 18, r.width(), 16), Qt::AlignCenter, QStringLiteral("X (mm)"));
    figure_painting::paint_vertical_text(painter, QPointF(r.left() - 42, r.center().y()), QStringLiteral("Y (mm)"));
    if (!p.map || p.image.isNull()) return;

    painter.drawImage(r.topLeft(), p.image);
    painter.save();
    // Keeps labels, rings, marker and read-out inside the map; the restore below lifts it before
    // the colour bar, which lies outside r.
    painter.setClipRect(r);
    // Contour labels with one decimal, placed where each level first crosses
    // a ray from the centre (a different ray per level so they do not stack).
    const auto [lo, hi] = limits_;
    painter.setFont(font_pt(6));
    painter.setPen(Qt::black);
    const auto levels = drawing::nice_levels(lo, hi > lo ? hi : lo + 1e-6, 10);
    for (size_t k = 0; k < levels.size(); ++k) {
        // Rays start at 20 degrees and turn by 37 per level: 20, 57, 94 and so on.
        const double a = (20.0 + 37.0 * k) * M_PI / 180.0;
        std::optional<double> prev;
        for (double d = 1.0; d < kHalfView; d += 0.05) {
            const auto v = power_at(*p.map, d * std::cos(a), d * std::sin(a));
            // Holes before the first value are skipped, but one after it ends the search, and that
            // level gets no label.
            if (!v) {
                if (prev) break;
                continue;
            }
            // Opposite signs, or a zero, mean the level lies between two neighbouring samples. For
            // level 43, samples 43.2 and 42.9 give 0.2 * -0.1 < 0, so the label goes here. Equal
            // samples are refused, since a flat stretch on the level has no crossing.
            if (prev && ((*prev - levels[k]) * (*v - levels[k]) <= 0) && *prev != *v) {
                const QPointF at = to_px(d * std::cos(a), d * std::sin(a));
                painter.drawText(QRectF(at.x() - 16, at.y() - 6, 32, 12), Qt::AlignCenter,
                                 QString::number(levels[k], 'f', 1));
                break;
            }
            prev = v;
        }
    }
    const QColor white_30 = QColor::fromRgba(figure_painting::ink::kRing);
    const QColor white_50 = QColor::fromRgba(figure_painting::ink::kAxisLine);
    painter.setPen(QPen(white_50, 0.7, Qt::DashLine));
    painter.drawLine(to_px(-kHalfView, 0), to_px(kHalfView, 0));
    painter.drawLine(to_px(0, -kHalfView), to_px(0, kHalfView));
    painter.setPen(QPen(white_30, 0.7));
    painter.setBrush(Qt::NoBrush);
    // Pixels per millimetre; a map 325 pixels wide gives 25, so the rings for 1 to 5 mm have radii
    // of 25 to 125.
    const double mm = r.width() / (2 * kHalfView);
    for (int c = 1; c <= 5; ++c) painter.drawEllipse(to_px(0, 0), c * mm, c * mm);
    if (p.marker) {
        painter.setPen(QPen(Qt::black, 2));
        painter.setBrush(Qt::white);
        painter.drawEllipse(to_px(p.marker->x(), p.marker->y()), 5, 5);
    }
    if (!p.readout.isEmpty()) {
        painter.setFont(font_pt(10));
        const QRectF text = painter.boundingRect(QRectF(r.left() + 8, r.top() + 8, r.width(), r.height()),
                                                 Qt::AlignLeft | Qt::AlignTop, p.readout);
        const QRectF box = text.adjusted(-5, -4, 5, 4);
        painter.setPen(Qt::black);
        painter.setBrush(QColor::fromRgba(figure_painting::ink::kReadout));
        painter.drawRoundedRect(box, 5, 5);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignTop, p.readout);
    }
    painter.restore();

    // Colour bar over the shared limits.
    figure_painting::paint_colour_bar(painter, QRectF(r.right() + 12, r.top(), 16, r.height()), lo, hi, 29,
                                      QStringLiteral("Dioptries"));
}

void Tms4AnalysisWindow::paint_profile(QPainter& painter, const Panel& p) const
{
    const QRectF r = p.profile_rect;
    if (r.height() < 10) return;
    const RadialProfile& pr = p.profile;
    double ylo = 40, yhi = 46;
    // The range covers the mean plus and minus sd, so the whole band fits. Extremes of 42 and 45
    // are padded by 0.05 * 3 = 0.15 to 41.85 and 45.15; the minimum of 0.1 gives height to a flat
    // profile.
    if (!pr.mean.empty()) {
        ylo = INFINITY, yhi = -INFINITY;
        for (size_t i = 0; i < pr.mean.size(); ++i) {
            ylo = std::min(ylo, pr.mean[i] - pr.sd[i]);
            yhi = std::max(yhi, pr.mean[i] + pr.sd[i]);
        }
        const double pad = std::max(0.05 * (yhi - ylo), 0.1);
        ylo -= pad, yhi += pad;
    }
    const figure_painting::PlotAxes axes{r, 0, 5.5, ylo, yhi};
    auto to_px = [&axes](double x, double y) { return axes.at(x, y); };
    figure_painting::paint_grid_axes(painter, axes, {0, 1, 2, 3, 4, 5}, QStringLiteral("Profil Radial de Puissance"),
                                     QStringLiteral("Distance du centre (mm)"), QStringLiteral("Puissance (D)"));
    // An empty profile stops here with its axes drawn; the code below reads element 0.
    if (pr.mean.empty()) return;

    painter.save();
    painter.setClipRect(r);
    QPainterPath band;
    // Closed outline: outwards along mean + sd, then back along mean - sd, so the two edges
    // enclose the band. radius, mean and sd must have equal lengths.
    band.moveTo(to_px(pr.radius[0], pr.mean[0] + pr.sd[0]));
    for (size_t i = 1; i < pr.radius.size(); ++i) band.lineTo(to_px(pr.radius[i], pr.mean[i] + pr.sd[i]));
    for (size_t i = pr.radius.size(); i-- > 0;) band.lineTo(to_px(pr.radius[i], pr.mean[i] - pr.sd[i]));
    band.closeSubpath();
    const QColor blue(figure_painting::ink::kPlotBlue);
    QColor blue_30 = blue;
    blue_30.setAlphaF(0.3);
    painter.fillPath(band, blue_30);
    QPainterPath line;
    line.moveTo(to_px(pr.radius[0], pr.mean[0]));
    for (size_t i = 1; i < pr.radius.size(); ++i) line.lineTo(to_px(pr.radius[i], pr.mean[i]));
    painter.setPen(QPen(blue, 2.7));
    // The line is an open path, and a brush would fill the area it encloses.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(line);
    painter.restore();

    // Legend, top right.
    const QRectF legend(r.right() - 128, r.top() + 6, 122, 40);
    painter.setPen(QPen(QColor(figure_painting::ink::kLegendEdge)));
    painter.setBrush(QColor::fromRgba(figure_painting::ink::kLegendFill));
    painter.drawRoundedRect(legend, 3, 3);
    painter.setPen(QPen(blue, 2.7));
    painter.drawLine(QPointF(legend.left() + 6, legend.top() + 11), QPointF(legend.left() + 28, legend.top() + 11));
    painter.fillRect(QRectF(legend.left() + 6, legend.top() + 24, 22, 9), blue_30);
    painter.setPen(Qt::black);
    painter.setFont(font_pt(8));
    painter.drawText(QRectF(legend.left() + 34, legend.top() + 3, 90, 16), Qt::AlignVCenter,
                     QStringLiteral("Moyenne"));
    painter.drawText(QRectF(legend.left() + 34, legend.top() + 21, 90, 16), Qt::AlignVCenter,
                     QStringLiteral("±1 écart-type"));
}

void Tms4AnalysisWindow::paint_table(QPainter& painter, const Panel& p) const
{
    const QRectF r = p.table_rect;
    QFont font = font_pt(9);
    // Rows take 1.5 times the font height, or less where the table would overflow its rectangle;
    // the + 1 counts the heading. With 9 entries in 201 pixels a row gets at most 20.1. The font
    // does not shrink with them.
    const double row_h =
        std::min(QFontMetricsF(font).height() * 1.5, r.height() / static_cast<double>(p.table.size() + 1));
    const double w0 = r.width() * 0.6, w1 = r.width() * 0.4;
    double y = r.top();
    // Draws one row at y and then moves y down, so calls have to come in display order.
    auto row = [&](const QString& a, const QString& b, const QColor& bg, bool heading) {
        font.setBold(heading);
        painter.setFont(font);
        painter.setPen(QPen(Qt::black, 0.5));
        painter.setBrush(bg);
        painter.drawRect(QRectF(r.left(), y, w0, row_h));
        painter.drawRect(QRectF(r.left() + w0, y, w1, row_h));
        painter.setPen(heading ? Qt::white : Qt::black);
        painter.drawText(QRectF(r.left() + 5, y, w0 - 10, row_h), Qt::AlignLeft | Qt::AlignVCenter, a);
        painter.drawText(QRectF(r.left() + w0 + 5, y, w1 - 10, row_h), Qt::AlignLeft | Qt::AlignVCenter, b);
        y += row_h;
    };
    row(QStringLiteral("Paramètre"), QStringLiteral("Valeur"), QColor(figure_painting::ink::kTableHeading), true);
    // Even indexes get the stripe colour, so the first row under the heading is striped.
    for (size_t i = 0; i < p.table.size(); ++i)
        row(p.table[i].first, p.table[i].second,
            i % 2 == 0 ? QColor(figure_painting::ink::kTableStripe) : QColor(Qt::white), false);
}

void plot_comprehensive_analysis(const ViewerRun& run)
{
    figure_painting::show_until_closed(new Tms4AnalysisWindow(run));
}

}  // namespace tms4_pivot
