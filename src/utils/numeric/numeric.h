#pragma once
// Numeric core shared by the topography renderers, the pivot-based
// fluorescein map and the readers: it lives in src/utils/numeric/ so that any
// GUI-free module can use it. One header per concern:
//   grid.h       regular grids with NaN for empty nodes, linspace
//   delaunay.h   Delaunay triangulation (sweep hull, Qhull as fallback)
//   scattered.h  nearest / linear / Clough-Tocher interpolation onto grids
//   filters.h    Gaussian smoothing with the empty-node rules
//   stats.h      percentiles, NaN-aware
// lstsq.h (linear least squares) is left out on purpose: it brings Eigen,
// which only its few users should compile.

#include "utils/numeric/delaunay.h"
#include "utils/numeric/filters.h"
#include "utils/numeric/grid.h"
#include "utils/numeric/scattered.h"
#include "utils/numeric/stats.h"
