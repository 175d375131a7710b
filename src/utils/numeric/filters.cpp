#include "utils/numeric/filters.h"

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

// One pass along lines of length n, stride apart, count lines step apart.
void filter_lines(const double* in, double* out, int n, int stride, int count, int step, const std::vector<double>& k)
{
    const int radius = static_cast<int>(k.size() / 2);
    std::vector<double> line(static_cast<size_t>(n + 2 * radius));
    for (int l = 0; l < count; ++l) {
        const double* src = in + static_cast<size_t>(l) * step;
        double* dst = out + static_cast<size_t>(l) * step;
        for (int i = -radius; i < n + radius; ++i) line[i + radius] = src[static_cast<size_t>(reflect(i, n)) * stride];
        for (int i = 0; i < n; ++i) {
            double acc = 0;
            const double* p = &line[i];
            for (size_t j = 0; j < k.size(); ++j) acc += k[j] * p[j];
            dst[static_cast<size_t>(i) * stride] = acc;
        }
    }
}

}  // namespace

Grid gaussian_filter(const Grid& grid, double sigma, EmptyCells empty)
{
    if (!(sigma > 0) || grid.rows == 0 || grid.cols == 0) return grid;
    const auto k = gaussian_kernel(sigma);
    Grid src = grid;
    if (empty == EmptyCells::ZeroThenRestore)
        for (double& v : src.values)
            if (std::isnan(v)) v = 0.0;
    Grid tmp(grid.rows, grid.cols, 0.0);
    Grid out(grid.rows, grid.cols, 0.0);
    // Along the rows' direction (axis 0) first, then along each row.
    filter_lines(src.values.data(), tmp.values.data(), grid.rows, grid.cols, grid.cols, 1, k);
    filter_lines(tmp.values.data(), out.values.data(), grid.cols, 1, grid.rows, grid.cols, k);
    if (empty == EmptyCells::ZeroThenRestore)
        for (size_t i = 0; i < out.size(); ++i)
            if (std::isnan(grid.values[i])) out.values[i] = nan_value();
    return out;
}

}  // namespace numeric
