#pragma once
// Conic eccentricity fits along a measured meridian pair or an interpolated
// cut through the surface, and the search of the steep and flat directions on
// a curvature ring.

#include <Eigen/Dense>
#include <QString>
#include <array>
#include <memory>
#include <vector>

namespace eccentricity {

struct ConicFit {
    double e, a, b;  // eccentricity (negative: oblate), semi-axis across and along the axis
};

// Conic through (x, y), x the distance from the axis and y the depth below the
// apex (mm). NaN (in every field) when the points cannot determine a conic.
ConicFit conic_fit(const std::vector<double>& x, const std::vector<double>& y);
inline double eccentricity(const std::vector<double>& x, const std::vector<double>& y) { return conic_fit(x, y).e; }

// Grids indexed [ring, meridian]. Pairs meridian i0 with its opposite.
double calcEccentricityFromRadHit(const Eigen::MatrixXd& rad, const Eigen::MatrixXd& hit, int meridian, int points,
                                  int range = 0, bool separate = false);

// Linear (barycentric) interpolation over the Delaunay triangles of scattered
// points; NaN outside their convex hull.
class LinearInterpolator {
public:
    LinearInterpolator(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& values);
    ~LinearInterpolator();
    LinearInterpolator(const LinearInterpolator&) = delete;
    LinearInterpolator& operator=(const LinearInterpolator&) = delete;
    double operator()(double x, double y) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Profile at the angle half_ring * pi / 128, from the averaged heights at
// `points` radii evenly from 0 to rmax.
double calcEccentricityFromInterpol(const LinearInterpolator& heights, int half_ring, int points = 20, double rmax = 4.0);

struct SteepFlat {
    double k_steep, k_flat, k_min;        // radii in mm, or dioptres
    double a_steep, a_flat, a_min;        // degrees
    int i_steep, i_flat, i_min;           // half-ring indices
};

// Ring of curvature samples in dioptres (even length; sample j at 2 pi j / L).
// unit "mm" turns the three K values into radii. NaN samples are skipped by
// the search. Throws std::invalid_argument on an odd or empty ring.
SteepFlat calcSteepFlat(const std::vector<double>& ring, const QString& unit = QStringLiteral("mm"));
SteepFlat calcSteepFlatCouronne(const std::vector<double>& ring, const QString& unit = QStringLiteral("mm"));

}  // namespace eccentricity
