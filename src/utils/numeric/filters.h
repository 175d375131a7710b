#pragma once
// Gaussian smoothing of grids, separable, with mirrored edges (the edge value
// repeated: d c b a | a b c d) and a kernel cut at four sigmas.

#include "utils/numeric/grid.h"

namespace numeric {

enum class EmptyCells {
    // A node whose window reaches an empty node becomes empty.
    Spread,
    // Empty nodes count as 0 in the sums and are empty again afterwards.
    ZeroThenRestore,
};

// sigma in grid nodes; sigma <= 0 returns the grid unchanged.
Grid gaussian_filter(const Grid& grid, double sigma, EmptyCells empty = EmptyCells::Spread);

}  // namespace numeric
