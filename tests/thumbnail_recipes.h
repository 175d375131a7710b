#pragma once
// The three point sets that thumbnails are timed and compared on: a TMS
// polar layout, a cartesian matrix and an unordered cloud. Powers follow
// an astigmatic cornea so that the maps have bands and contour lines.
// Deterministic on every platform (no standard distribution involved).

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace thumbnail_recipes {

struct Points {
    std::vector<double> x, y, z;

    void add(double px, double py, double pz)
    {
        x.push_back(px);
        y.push_back(py);
        z.push_back(pz);
    }
};

inline double astigmatic_power(double x, double y)
{
    const double r = std::hypot(x, y), a = std::atan2(y, x);
    return 44 + 2 * std::cos(2 * a) * (1 - 0.1 * r / 5.5) + 0.3 * r;
}

// 34 rings of 256 meridians out to 5 mm (8,704 points, as a TMS exam lays
// them out); ring 0 puts 256 points at the centre.
inline Points polar_tms_layout()
{
    Points p;
    for (int ring = 0; ring < 34; ++ring)
        for (int m = 0; m < 256; ++m) {
            const double r = 5.0 * ring / 33, a = 2 * M_PI * m / 256;
            p.add(r * std::cos(a), r * std::sin(a), astigmatic_power(r * std::cos(a), r * std::sin(a)));
        }
    return p;
}

// A 141 x 141 matrix at 0.1 mm, the nodes within 6 mm of the centre.
inline Points cartesian_grid()
{
    Points p;
    for (int row = 0; row < 141; ++row)
        for (int col = 0; col < 141; ++col) {
            const double x = (col - 70) / 10.0, y = (row - 70) / 10.0;
            if (std::hypot(x, y) <= 6.0) p.add(x, y, astigmatic_power(x, y));
        }
    return p;
}

// n points spread evenly at random over a disc of 6 mm radius.
inline Points scattered_disc(int n = 10000)
{
    std::mt19937 rng(42);
    auto unit = [&rng] { return static_cast<double>(rng()) / 4294967296.0; };
    Points p;
    for (int i = 0; i < n; ++i) {
        const double r = 6.0 * std::sqrt(unit()), a = 2 * M_PI * unit();
        p.add(r * std::cos(a), r * std::sin(a), astigmatic_power(r * std::cos(a), r * std::sin(a)));
    }
    return p;
}

}  // namespace thumbnail_recipes
