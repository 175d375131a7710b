#pragma once
// Regular grids of doubles, row by y and column by x; NaN marks a node
// without a value.

#include <cmath>
#include <limits>
#include <vector>

namespace numeric {

inline double nan_value() { return std::numeric_limits<double>::quiet_NaN(); }

struct Grid {
    int rows = 0;
    int cols = 0;
    std::vector<double> values;  // row-major: values[row * cols + col]

    Grid() = default;
    Grid(int rows_, int cols_, double fill = nan_value())
        : rows(rows_), cols(cols_), values(static_cast<size_t>(rows_) * static_cast<size_t>(cols_), fill) {}

    double& at(int row, int col) { return values[static_cast<size_t>(row) * cols + col]; }
    double at(int row, int col) const { return values[static_cast<size_t>(row) * cols + col]; }
    size_t size() const { return values.size(); }
    size_t count_empty() const
    {
        size_t n = 0;
        for (double v : values)
            if (std::isnan(v)) ++n;
        return n;
    }
};

// num values evenly from start to stop, both included, computed as the array
// libraries do (start + i * step, the last one exactly stop).
std::vector<double> linspace(double start, double stop, int num);

// Empties every node farther than `reach` from the centre (xs: columns, ys: rows).
inline void empty_outside_disc(Grid& grid, const std::vector<double>& xs, const std::vector<double>& ys, double reach)
{
    for (int r = 0; r < grid.rows; ++r)
        for (int c = 0; c < grid.cols; ++c)
            if (std::hypot(xs[static_cast<size_t>(c)], ys[static_cast<size_t>(r)]) > reach) grid.at(r, c) = nan_value();
}

}  // namespace numeric
