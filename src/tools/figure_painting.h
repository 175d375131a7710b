#pragma once
// Painting pieces shared by the TMS-4 figures on screen: fonts in points,
// the jet colour bar and axes with grid (the GUI-free pieces are in
// topographes/figure_basics).

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QWidget>
#include <vector>

#include "topographes/figure_basics.h"

namespace figure_painting {

// The TMS-4 figures' colours besides their data scales, by the names a
// plotting library knows them under.
namespace ink {
constexpr QRgb kGrid = qRgba(0, 0, 0, 77);
constexpr QRgb kRing = qRgba(255, 255, 255, 77);      // a map's distance rings
constexpr QRgb kAxisLine = qRgba(255, 255, 255, 128);  // a map's dashed axes
constexpr QRgb kPlotBlue = qRgb(31, 119, 180);          // a profile and its band
constexpr QRgb kLightBlue = qRgba(173, 216, 230, 204);  // the keratometry note
constexpr QRgb kYellowNote = qRgba(255, 255, 0, 204);   // the statistics note
constexpr QRgb kReadout = qRgba(255, 255, 0, 230);      // the pointer's read-out
constexpr QRgb kLegendEdge = qRgb(200, 200, 200);
constexpr QRgb kLegendFill = qRgba(255, 255, 255, 204);
constexpr QRgb kTableHeading = qRgb(0x44, 0x72, 0xC4);
constexpr QRgb kTableStripe = qRgb(0xF2, 0xF2, 0xF2);
}  // namespace ink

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
