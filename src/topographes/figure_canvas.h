#pragma once
// An off-screen figure canvas in inches at 150 dpi, cropped to what was
// drawn when saved, with the pieces of plots painted on it: contour maps
// of scattered values, frames with ticks, colour bars and the diverging
// colour scales.

#include "topographes/figure_basics.h"
#include "topographes/map_drawing.h"
#include "utils/numeric/grid.h"
#include "utils/numeric/scattered.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace figure_canvas {

namespace drawing = improved_topography_generator::drawing;
using figure_painting::PlotAxes;

constexpr int kDpi = 150;

// The family every canvas text uses (set once by the figure font choice).
void set_font_family(const QString& family);
QString font_family();

using ColourScale = QRgb (*)(double);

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
        QFont f(font_family());
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(px(pt)))));
        f.setBold(bold);
        return f;
    }

    // Text anchored at a point; flags choose which edge of the text sits there.
    void text(const QPointF& at, const QString& s, double pt, int flags, bool bold = false,
              const QColor& colour = Qt::black);

    // Crops to the drawn content with a tenth of an inch around it and
    // writes the PNG in one piece. Throws when the file cannot be written.
    QString save(const QString& path);

private:
    QImage image_;
    QPainter painter_;
};

// Scattered values: positions in mm and one value each.
struct Samples {
    std::vector<double> x, y, z;
    double reach() const
    {
        double r = 0;
        for (size_t i = 0; i < x.size(); ++i) r = std::max(r, std::hypot(x[i], y[i]));
        return r;
    }
};

// Values interpolated on an n x n grid (NaN where hidden or undefined).
struct GriddedMap {
    numeric::Grid grid;
    std::vector<double> xs, ys;
    double reach = 0;
    double lo = 0, hi = 0;  // value range on the grid
};

// ColorBrewer RdBu and RdYlBu reversed: low values blue. t in [0, 1].
QRgb rdbu_r(double t);

QRgb rdylbu_r(double t);

// Bands at about n rounded levels over [lo, hi], coloured over [norm_lo, norm_hi].
drawing::Bands make_bands(double lo, double hi, int n, ColourScale scale, double norm_lo, double norm_hi, bool extend);

// n x n grid over the samples' bounding box; cubic unless told otherwise.
// Throws when the values cannot be interpolated.
GriddedMap grid_samples(const Samples& s, int n, bool mask,
                        numeric::Interpolation method = numeric::Interpolation::Cubic);

// Largest absolute value, NaN left out; a tiny positive number when none,
// so a symmetric scale around zero never collapses.
double largest_magnitude(const std::vector<double>& values);

// Equal-scale limits: a square around [xlo, xhi] x [ylo, yhi].
PlotAxes square_axes(const QRectF& rect, double xlo, double xhi, double ylo, double yhi);

void paint_map(Canvas& c, const PlotAxes& ax, const GriddedMap& m, const drawing::Bands& bands);

// Contour lines, drawn into the axes' own picture so they stay inside it.
void paint_contour_lines(Canvas& c, const PlotAxes& ax, const GriddedMap& m, const std::vector<double>& levels,
                         double width_pt, double opacity);

// One inline label per level, on its line near a point that turns around
// the map from level to level, so neighbouring labels do not pile up.
void paint_contour_labels(Canvas& c, const PlotAxes& ax, const GriddedMap& m, const std::vector<double>& levels);

void paint_circles(Canvas& c, const PlotAxes& ax, int up_to, double reach, double opacity, double width_pt);

void paint_cross(Canvas& c, const PlotAxes& ax);

// About n ticks inside [lo, hi], each with its text as the frames and colour
// bars draw it.
struct Tick {
    double value;
    QString text;
};
std::vector<Tick> axis_ticks(double lo, double hi, int n);

// The ticks of a colour bar over its bands, bottom to top.
std::vector<Tick> colour_bar_ticks(const drawing::Bands& bands);

// Frame, ticks with their texts and axis labels; categories replace the x
// ticks when given (turned 45 degrees).
void paint_frame(Canvas& c, const PlotAxes& ax, const QString& xlabel, const QString& ylabel, bool grid = false,
                 const QStringList& categories = {});

// Vertical colour bar beside the axes, 0.8 of their height, with pointed
// ends when the scale is extended.
void paint_colour_bar(Canvas& c, const PlotAxes& ax, const drawing::Bands& bands, const QString& label,
                      bool extend, double shrink = 0.8);

void paint_no_data(Canvas& c, const QRectF& rect, const QString& text, double pt = 12);

// Bounding-box square of the samples.
PlotAxes axes_for(const QRectF& rect, const Samples& s);

PlotAxes reach_axes(const QRectF& rect, double reach);

}  // namespace figure_canvas
