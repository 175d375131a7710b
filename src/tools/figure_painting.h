#pragma once
// Painting pieces shared by the TMS-4 figures: fonts in points, tick
// values and texts, the jet colour bar and rotated axis titles.

#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QWidget>
#include <vector>

#include "topographes/map_drawing.h"

namespace figure_painting {

QFont font_pt(double pt, bool bold = false);

// Evenly stepped ticks inside [lo, hi], about n of them.
std::vector<double> ticks(double lo, double hi, int n);

// The tick's text with as many decimals as the step needs.
QString tick_text(double v, double step);

// A vertical jet bar of `bands` bands over [lo, hi] in bar, with ticks on
// its right and the title turned along it.
void paint_colour_bar(QPainter& painter, const QRectF& bar, double lo, double hi, int bands, const QString& title);

// Text turned a quarter anticlockwise, centred on centre.
void paint_vertical_text(QPainter& painter, const QPointF& centre, const QString& text);

// A plot area in widget coordinates with its data limits.
struct PlotAxes {
    QRectF rect;
    double xlo, xhi, ylo, yhi;
    QPointF at(double x, double y) const
    {
        return QPointF(rect.left() + (x - xlo) / (xhi - xlo) * rect.width(),
                       rect.bottom() - (y - ylo) / (yhi - ylo) * rect.height());
    }
};

// Title above, light grid at the x ticks and at about five y ticks, tick
// texts, frame and both axis titles.
void paint_grid_axes(QPainter& painter, const PlotAxes& axes, const std::vector<double>& x_ticks,
                     const QString& title, const QString& x_title, const QString& y_title);

// `bands` jet bands evenly over [lo, hi]; values beyond take the end colours.
improved_topography_generator::drawing::Bands jet_bands(double lo, double hi, int bands);

// The wanted window size, kept within 95 % of the screen.
QSize figure_size(QSize wanted);

// Shows the window (deleted on close) and returns when it is closed.
void show_until_closed(QWidget* window);

}  // namespace figure_painting
