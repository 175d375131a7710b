#pragma once
// Interpolation of scattered 2-D data onto a regular grid: nearest point,
// linear (barycentric on the Delaunay triangles) and Clough-Tocher cubic
// (C1, exact at the data, gradients from the global curvature minimisation).
// Nodes outside the convex hull get NaN from the linear and cubic methods.

#include "utils/numeric/delaunay.h"
#include "utils/numeric/grid.h"

#include <QString>
#include <cmath>
#include <optional>
#include <vector>

namespace numeric {

enum class Interpolation { Nearest, Linear, Cubic };

// Nearest-point queries over a fixed point set (a balanced 2-d tree, so
// queries far from the data stay cheap).
class NearestIndex {
public:
    NearestIndex(const std::vector<double>& x, const std::vector<double>& y);
    // Index of the nearest point (the lowest index among equally near ones),
    // -1 when the set is empty.
    int nearest(double qx, double qy) const;

private:
    void build(int lo, int hi, int depth);
    void search(int lo, int hi, int depth, double qx, double qy, int& best, double& best_d2) const;

    std::vector<double> x_, y_;
    std::vector<int> order_;  // tree layout: the median of each range splits it
};

// Where the gradient iteration stops: no gradient moves by more than this
// in a sweep (relative to its size when above 1). The cubic's values then
// lie within about 1e-5 of the fully converged ones, far below what a
// picture or a printed power shows, for a fraction of the sweeps.
constexpr double kGradientTolerance = 1e-4;

// Gradients (df/dx, df/dy) at each vertex of the triangulation, chosen to
// minimise the curvature of the piecewise cubic along the edges.
// values are given per vertex. Returns the iterations used (0: not converged).
int estimate_gradients_global(const Triangulation& tri, const std::vector<double>& values,
                              std::vector<double>& gx, std::vector<double>& gy,
                              int max_iterations = 400, double tolerance = kGradientTolerance);

// The linear or Clough-Tocher interpolant of scattered points, built once
// (triangulation, and gradients for the cubic) and then sampled on grids.
class ScatteredInterpolant {
public:
    // Nothing, with a reason, when the inputs differ in length or cannot be
    // triangulated (degenerate or too few points). method: Linear or Cubic.
    static std::optional<ScatteredInterpolant> build(const std::vector<double>& x, const std::vector<double>& y,
                                                     const std::vector<double>& z, Interpolation method,
                                                     QString* error = nullptr);

    // Values on the grid of node columns xs by node rows ys (evenly spaced
    // and ascending, as linspace gives); NaN outside the convex hull.
    Grid sample(const std::vector<double>& xs, const std::vector<double>& ys) const;

    // Gives every NaN node within `reach` of the origin the value of the
    // nearest point (the lowest index among equally near ones). The search
    // walks the triangulation towards the node from the previous node's
    // answer: in a Delaunay triangulation a vertex that is not the nearest
    // always has a nearer neighbour, so a grid costs a few steps per node.
    void fill_nearest(Grid& grid, const std::vector<double>& xs, const std::vector<double>& ys,
                      double reach = INFINITY) const;

private:
    ScatteredInterpolant() = default;

    Interpolation method_ = Interpolation::Linear;
    Triangulation tri_;
    std::vector<double> f_, gx_, gy_;        // value and gradient per vertex
    std::vector<int> adjacent_start_, adjacent_;  // vertex neighbours, compressed rows
};

// z sampled on the grid of node columns xs by node rows ys. xs and ys must
// be evenly spaced and ascending (as linspace gives). Nothing, with a reason,
// when the triangulation fails (degenerate or too few points) or the inputs
// differ in length. Linear and cubic leave the nodes outside the hull NaN.
std::optional<Grid> interpolate_on_grid(const std::vector<double>& x, const std::vector<double>& y,
                                        const std::vector<double>& z, const std::vector<double>& xs,
                                        const std::vector<double>& ys, Interpolation method,
                                        QString* error = nullptr);

// Gives every NaN node the value of the nearest scattered point; with
// max_radius, only the nodes within that distance of the origin (a caller
// that hides the rest saves the searches far from the data). For points
// that triangulate, ScatteredInterpolant::fill_nearest is much cheaper.
void fill_nearest(Grid& grid, const std::vector<double>& xs, const std::vector<double>& ys,
                  const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z,
                  double max_radius = INFINITY);

}  // namespace numeric
