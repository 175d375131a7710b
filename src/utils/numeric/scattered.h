#pragma once
// Interpolation of scattered 2-D data onto a regular grid: nearest point,
// linear (barycentric on the Delaunay triangles) and Clough-Tocher cubic
// (C1, exact at the data, gradients from the global curvature minimisation).
// Nodes outside the convex hull get NaN from the linear and cubic methods.

#include "utils/numeric/delaunay.h"
#include "utils/numeric/grid.h"

#include <QString>
#include <optional>
#include <vector>

namespace numeric {

enum class Interpolation { Nearest, Linear, Cubic };

// Nearest-point queries over a fixed point set (bucket grid).
class NearestIndex {
public:
    NearestIndex(const std::vector<double>& x, const std::vector<double>& y);
    // Index of the nearest point, -1 when the set is empty.
    int nearest(double qx, double qy) const;

private:
    std::vector<double> x_, y_;
    double x0_ = 0, y0_ = 0, cell_ = 1;
    int nx_ = 0, ny_ = 0;
    std::vector<int> start_, items_;
};

// Gradients (df/dx, df/dy) at each vertex of the triangulation, chosen to
// minimise the curvature of the piecewise cubic along the edges.
// values are given per vertex. Returns the iterations used (0: not converged).
int estimate_gradients_global(const Triangulation& tri, const std::vector<double>& values,
                              std::vector<double>& gx, std::vector<double>& gy,
                              int max_iterations = 400, double tolerance = 1e-6);

// z sampled on the grid of node columns xs by node rows ys. xs and ys must
// be evenly spaced and ascending (as linspace gives). Nothing, with a reason,
// when the triangulation fails (degenerate or too few points) or the inputs
// differ in length.
std::optional<Grid> interpolate_on_grid(const std::vector<double>& x, const std::vector<double>& y,
                                        const std::vector<double>& z, const std::vector<double>& xs,
                                        const std::vector<double>& ys, Interpolation method,
                                        QString* error = nullptr);

// Gives every NaN node the value of the nearest scattered point.
void fill_nearest(Grid& grid, const std::vector<double>& xs, const std::vector<double>& ys,
                  const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z);

}  // namespace numeric
