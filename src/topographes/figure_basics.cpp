/*
 * Supplies the tick values, number texts, turned labels and jet colours that figures share, taking
 * its rounded steps from nice_levels.
 */
#include "topographes/figure_basics.h"

#include "topographes/jet_colormap.h"

#include <cmath>

namespace figure_painting {

std::vector<double> ticks(double lo, double hi, int n)
{
    std::vector<double> out;
    // The tolerance keeps an end tick that rounding has pushed just past a limit.
    for (double v : improved_topography_generator::drawing::nice_levels(lo, hi, n))
        if (v >= lo - 1e-9 && v <= hi + 1e-9) out.push_back(v);
    return out;
}

QString tick_text(double v, double step)
{
    // As many decimals as the step has: 0.25 steps show "0.25", not "0.3".
    int decimals = 0;
    // For a step of 0.25, the scaled values 0.25 and 2.5 are not whole but 25 is, giving two
    // decimals; four is the ceiling.
    while (decimals < 4) {
        const double scaled = step * std::pow(10.0, decimals);
        if (std::abs(scaled - std::round(scaled)) < 1e-6 * std::max(1.0, scaled)) break;
        ++decimals;
    }
    return QString::number(v, 'f', decimals);
}

void paint_vertical_text(QPainter& painter, const QPointF& centre, const QString& text)
{
    painter.save();
    painter.translate(centre);
    painter.rotate(-90);
    painter.drawText(QRectF(-100, -8, 200, 16), Qt::AlignCenter, text);
    painter.restore();
}

improved_topography_generator::drawing::Bands jet_bands(double lo, double hi, int bands)
{
    improved_topography_generator::drawing::Bands out;
    out.levels = numeric::linspace(lo, hi, bands + 1);
    // Colours are sampled at band middles: four bands use 0.125, 0.375, 0.625 and 0.875. At least
    // one band is required, since front() and back() follow.
    for (int i = 0; i < bands; ++i) out.colours.push_back(jet_colormap::jet((i + 0.5) / bands));
    out.below = out.colours.front();
    out.above = out.colours.back();
    return out;
}

}  // namespace figure_painting
