/*
 * Turns a normalised value into a jet colour by interpolating one knot table per channel and
 * rounding each result to 0..255.
 */
#include "topographes/jet_colormap.h"

#include <algorithm>
#include <cmath>

namespace jet_colormap {

namespace {

struct Knot {
    double t, v;
};

template <size_t N>
double channel(const Knot (&knots)[N], double t)
{
    // The knots must ascend in t; red at t = 0.505 lies midway between 0.35 and 0.66, giving 0.5.
    for (size_t i = 1; i < N; ++i)
        if (t <= knots[i].t) {
            const double u = (t - knots[i - 1].t) / (knots[i].t - knots[i - 1].t);
            return knots[i - 1].v + u * (knots[i].v - knots[i - 1].v);
        }
    return knots[N - 1].v;
}

int byte(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

}  // namespace

QRgb jet(double t)
{
    // The negated test also catches NaN, which a plain t < 0 would let through.
    if (!(t >= 0)) t = 0;
    if (t > 1) t = 1;
    static const Knot red[] = {{0, 0}, {0.35, 0}, {0.66, 1}, {0.89, 1}, {1, 0.5}};
    static const Knot green[] = {{0, 0}, {0.125, 0}, {0.375, 1}, {0.64, 1}, {0.91, 0}, {1, 0}};
    static const Knot blue[] = {{0, 0.5}, {0.11, 1}, {0.34, 1}, {0.65, 0}, {1, 0}};
    return qRgb(byte(channel(red, t)), byte(channel(green, t)), byte(channel(blue, t)));
}

}  // namespace jet_colormap
