#pragma once
// Painting pieces shared by the TMS-4 figures on screen: fonts in points,
// the jet colour bar and axes with grid (the GUI-free pieces are in
// topographes/figure_basics).

#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QWidget>
#include <vector>

#include "topographes/figure_basics.h"

namespace figure_painting {

QFont font_pt(double pt, bool bold = false);

// A vertical jet bar of `bands` bands over [lo, hi] in bar, with ticks on
// its right and the title turned along it.
void paint_colour_bar(QPainter& painter, const QRectF& bar, double lo, double hi, int bands, const QString& title);

// Title above, light grid at the x ticks and at about five y ticks, tick
// texts, frame and both axis titles.
void paint_grid_axes(QPainter& painter, const PlotAxes& axes, const std::vector<double>& x_ticks,
                     const QString& title, const QString& x_title, const QString& y_title);

// The wanted window size, kept within 95 % of the screen.
QSize figure_size(QSize wanted);

// Shows the window (deleted on close) and returns when it is closed.
void show_until_closed(QWidget* window);

}  // namespace figure_painting
