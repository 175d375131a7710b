/*
 * Draws the colour bar and the gridded axes of a figure with a caller's painter, and sizes and
 * shows figure windows. Both painting functions turn data values into pixels, take tick positions
 * and label precision from the shared tick helpers, and leave the painter's pen, brush and font
 * changed. Showing a window blocks the caller in a local event loop until that window is
 * destroyed.
 */
#include "tools/figure_painting.h"

#include "topographes/jet_colormap.h"
#include "topographes/map_drawing.h"

#include <QApplication>
#include <QScreen>
#include <QEventLoop>
#include <QPointer>
#include <cmath>

namespace figure_painting {

// Starts from the application font, so the family follows the application's setting and only size
// and weight differ.
QFont font_pt(double pt, bool bold)
{
    QFont f = QApplication::font();
    f.setPointSizeF(pt);
    f.setBold(bold);
    return f;
}

void paint_colour_bar(QPainter& painter, const QRectF& bar, double lo, double hi, int bands, const QString& title)
{
    // The floor avoids a division by zero below when the range is empty or reversed.
    const double span = hi > lo ? hi - lo : 1e-6;
    for (int i = 0; i < bands; ++i) {
        const double h = bar.height() / bands;
        // Bands are stacked from the bottom up. Each takes the colour at its middle, so with 10
        // bands the lowest uses 0.05 and the highest 0.95. The extra half pixel reaches into the
        // band beneath and hides seams from antialiasing.
        const double y0 = bar.bottom() - (i + 1) * h;
        painter.fillRect(QRectF(bar.left(), y0, bar.width(), h + 0.5),
                         QColor(jet_colormap::jet((i + 0.5) / bands)));
    }
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(bar);
    painter.setFont(font_pt(8));
    const auto bar_ticks = ticks(lo, hi, 8);
    // The spacing of the first two ticks sets the label precision for all of them; a lone tick
    // falls back to 1.
    const double step = bar_ticks.size() > 1 ? bar_ticks[1] - bar_ticks[0] : 1;
    for (double t : bar_ticks) {
        // Pixel y grows downward, hence the subtraction: over 6 to 10 on a bar 200 high, tick 7
        // lies 50 above the bottom.
        const double y = bar.bottom() - (t - lo) / span * bar.height();
        painter.drawLine(QPointF(bar.right(), y), QPointF(bar.right() + 4, y));
        painter.drawText(QRectF(bar.right() + 6, y - 7, 40, 14), Qt::AlignLeft | Qt::AlignVCenter,
                         tick_text(t, step));
    }
    painter.setFont(font_pt(9));
    paint_vertical_text(painter, QPointF(bar.right() + 56, bar.center().y()), title);
}

void paint_grid_axes(QPainter& painter, const PlotAxes& axes, const std::vector<double>& x_ticks,
                     const QString& title, const QString& x_title, const QString& y_title)
{
    const QRectF r = axes.rect;
    painter.setPen(Qt::black);
    painter.setFont(font_pt(11, true));
    painter.drawText(QRectF(r.left(), r.top() - 22, r.width(), 20), Qt::AlignCenter, title);
    painter.setFont(font_pt(8));
    const QColor grid = QColor::fromRgba(ink::kGrid);
    const double xstep = x_ticks.size() > 1 ? x_ticks[1] - x_ticks[0] : 1;
    for (double t : x_ticks) {
        const QPointF b = axes.at(t, axes.ylo);
        painter.setPen(QPen(grid, 0.5));
        painter.drawLine(b, QPointF(b.x(), r.top()));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(b.x() - 20, r.bottom() + 3, 40, 14), Qt::AlignCenter, tick_text(t, xstep));
    }
    const auto yt = ticks(axes.ylo, axes.yhi, 5);
    const double ystep = yt.size() > 1 ? yt[1] - yt[0] : 1;
    for (double t : yt) {
        const QPointF l = axes.at(axes.xlo, t);
        painter.setPen(QPen(grid, 0.5));
        painter.drawLine(l, QPointF(r.right(), l.y()));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(l.x() - 48, l.y() - 7, 44, 14), Qt::AlignRight | Qt::AlignVCenter,
                         tick_text(t, ystep));
    }
    // Without clearing the brush, the frame could be filled and hide the grid just drawn.
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r);
    painter.setFont(font_pt(9));
    painter.drawText(QRectF(r.left(), r.bottom() + 18, r.width(), 16), Qt::AlignCenter, x_title);
    paint_vertical_text(painter, QPointF(r.left() - 50, r.center().y()), y_title);
}

QSize figure_size(QSize wanted)
{
    // Width and height are limited separately, so the proportions may change. An available area of
    // 1920 by 1040 allows at most 1824 by 988.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return wanted.boundedTo(screen->availableGeometry().size() * 0.95);
    return wanted;
}

void show_until_closed(QWidget* window)
{
    // The window must be allocated with new, and the caller must not use it afterwards. The guard
    // turns null if the window is already gone once show returns; entering the loop then would
    // wait for a signal that has already been sent.
    QPointer<QWidget> guard = window;
    window->setAttribute(Qt::WA_DeleteOnClose);
    QEventLoop loop;
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    window->show();
    if (guard) loop.exec();
}

}  // namespace figure_painting
