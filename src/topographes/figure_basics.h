#pragma once
// GUI-free painting pieces shared by the figures drawn on screen and those
// written to files: tick values and texts, turned text, a plot area's data
// mapping and jet bands.

#include "topographes/map_drawing.h"

#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <vector>

namespace figure_painting {

// Evenly stepped ticks inside [lo, hi], about n of them.
std::vector<double> ticks(double lo, double hi, int n);

// The tick's text with as many decimals as the step needs.
QString tick_text(double v, double step);

// Text turned a quarter anticlockwise, centred on centre.
void paint_vertical_text(QPainter& painter, const QPointF& centre, const QString& text);

// A plot area in device coordinates with its data limits.
struct PlotAxes {
    QRectF rect;
    double xlo, xhi, ylo, yhi;
    QPointF at(double x, double y) const
    {
        return QPointF(rect.left() + (x - xlo) / (xhi - xlo) * rect.width(),
                       rect.bottom() - (y - ylo) / (yhi - ylo) * rect.height());
    }
};

// `bands` jet bands evenly over [lo, hi]; values beyond take the end colours.
improved_topography_generator::drawing::Bands jet_bands(double lo, double hi, int bands);

}  // namespace figure_painting
