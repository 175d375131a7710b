#include "utils/numeric/filters.h"

#include "utils/parallel_rows.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace numeric {

namespace {

std::vector<double> gaussian_kernel(double sigma)
{
    const int radius = static_cast<int>(4.0 * sigma + 0.5);
    std::vector<double> k(static_cast<size_t>(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        k[i + radius] = std::exp(-0.5 * i * i / (sigma * sigma));
        sum += k[i + radius];
    }
    for (double& w : k) w /= sum;
    return k;
}

// Mirror an index into [0, n) with the edge sample repeated.
inline int reflect(int i, int n)
{
    if (n == 1) return 0;
    const int period = 2 * n;
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - 1 - i;
}

// Smooths along the columns (each output row a weighted sum of whole input
// rows) and then along the rows, output rows [first, last) of each. Each
// output adds its taps in kernel order, row-wide so the compiler can
// vectorise across columns.
void filter_columns(const Grid& in, Grid& out, const std::vector<double>& k, int first, int last)
{
    const int radius = static_cast<int>(k.size() / 2);
    const int cols = in.cols;
    for (int r = first; r < last; ++r) {
        double* dst = &out.values[static_cast<size_t>(r) * cols];
        std::fill(dst, dst + cols, 0.0);
        for (size_t j = 0; j < k.size(); ++j) {
            const double* src = &in.values[static_cast<size_t>(reflect(r + static_cast<int>(j) - radius, in.rows)) * cols];
            const double w = k[j];
            for (int c = 0; c < cols; ++c) dst[c] += w * src[c];
        }
    }
}

void filter_rows(const Grid& in, Grid& out, const std::vector<double>& k, int first, int last)
{
    const int radius = static_cast<int>(k.size() / 2);
    const int cols = in.cols;
    std::vector<double> line(static_cast<size_t>(cols + 2 * radius));
    for (int r = first; r < last; ++r) {
        const double* src = &in.values[static_cast<size_t>(r) * cols];
        // Mirrored at both ends, copied in between (no index arithmetic per node).
        for (int i = -radius; i < 0; ++i) line[i + radius] = src[reflect(i, cols)];
        std::copy(src, src + cols, line.begin() + radius);
        for (int i = cols; i < cols + radius; ++i) line[i + radius] = src[reflect(i, cols)];
        double* dst = &out.values[static_cast<size_t>(r) * cols];
        std::fill(dst, dst + cols, 0.0);
        for (size_t j = 0; j < k.size(); ++j) {
            const double* shifted = &line[j];
            const double w = k[j];
            for (int c = 0; c < cols; ++c) dst[c] += w * shifted[c];
        }
    }
}

}  // namespace

Grid gaussian_filter(const Grid& grid, double sigma, EmptyCells empty)
{
    if (!(sigma > 0) || grid.rows == 0 || grid.cols == 0) return grid;
    const auto k = gaussian_kernel(sigma);
    Grid zeroed;
    if (empty == EmptyCells::ZeroThenRestore) {
        zeroed = grid;
        for (double& v : zeroed.values)
            if (std::isnan(v)) v = 0.0;
    }
    const Grid& src = empty == EmptyCells::ZeroThenRestore ? zeroed : grid;
    Grid tmp(grid.rows, grid.cols, 0.0);
    Grid out(grid.rows, grid.cols, 0.0);
    // Along the rows' direction (axis 0) first, then along each row. The
    // second pass reads only its own row of the first, so bands of rows go
    // through both at once.
    parallel_rows::run(grid.rows, 32, [&](int first, int last) {
        filter_columns(src, tmp, k, first, last);
        filter_rows(tmp, out, k, first, last);
    });
    if (empty == EmptyCells::ZeroThenRestore)
        for (size_t i = 0; i < out.size(); ++i)
            if (std::isnan(grid.values[i])) out.values[i] = nan_value();
    return out;
}

}  // namespace numeric
