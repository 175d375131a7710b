#pragma once
// Delaunay triangulation of scattered 2-D points: a sweep-hull construction
// with exact orientation tests (several times faster than Qhull on the
// thumbnail sizes), checked after the fact; Qhull (reentrant API) redoes any
// set the sweep cannot triangulate properly and reports degenerate ones.
// Large sets without ties are swept in two halves at once and stitched.

#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace numeric {

struct Triangulation {
    // Vertices: the input points with exact duplicates dropped (first kept).
    std::vector<double> x, y;
    std::vector<int> source_index;  // index of each vertex in the caller's arrays
    // Triangles as vertex indices, counter-clockwise.
    std::vector<std::array<int, 3>> triangles;
    // neighbors[t][k]: the triangle across the edge opposite vertex k, or -1 on the hull.
    std::vector<std::array<int, 3>> neighbors;

    int vertex_count() const { return static_cast<int>(x.size()); }
    int triangle_count() const { return static_cast<int>(triangles.size()); }
};

// Nothing (with the reason in *error) for fewer than three distinct points,
// collinear points, non-finite coordinates or any other Qhull failure.
std::optional<Triangulation> delaunay(const std::vector<double>& x, const std::vector<double>& y,
                                      QString* error = nullptr);

// The two ways delaunay() tries first, each alone, for tests: one sweep of
// every point, and the halves stitched (nothing when it gives up, as on ties).
namespace detail {
std::optional<Triangulation> delaunay_by_sweep(const std::vector<double>& x, const std::vector<double>& y);
std::optional<Triangulation> delaunay_in_halves(const std::vector<double>& x, const std::vector<double>& y);
}  // namespace detail

}  // namespace numeric
