/*
 * Order statistics on plain vectors, with NaN marking a missing value: one percentile passes a NaN
 * on to its result, the other filters first and then shares the same sort and interpolation.
 */
#include "utils/numeric/stats.h"

#include "utils/numeric/grid.h"

#include <algorithm>
#include <cmath>

namespace numeric {

double percentile(std::vector<double> values, double q)
{
    if (values.empty()) return nan_value();
    for (double v : values)
        if (std::isnan(v)) return nan_value();
    std::sort(values.begin(), values.end());
    // For four values and q = 50, pos is 1.5, so lo is 1, hi is 2 and t is 0.5; at q = 100 the min
    // keeps hi inside the vector.
    const double pos = std::clamp(q, 0.0, 100.0) / 100.0 * static_cast<double>(values.size() - 1);
    const size_t lo = static_cast<size_t>(std::floor(pos));
    const size_t hi = std::min(lo + 1, values.size() - 1);
    const double t = pos - static_cast<double>(lo);
    // Same form as the reference lerp, exact at t = 0 and t = 1.
    const double a = values[lo], b = values[hi];
    return t >= 0.5 ? b - (b - a) * (1.0 - t) : a + (b - a) * t;
}

double nan_percentile(const std::vector<double>& values, double q)
{
    std::vector<double> kept;
    kept.reserve(values.size());
    for (double v : values)
        if (!std::isnan(v)) kept.push_back(v);
    return percentile(std::move(kept), q);
}

std::optional<std::pair<double, double>> value_range(const std::vector<double>& values)
{
    double lo = INFINITY, hi = -INFINITY;
    for (double v : values) {
        if (std::isnan(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // With nothing kept, lo is still +infinity and hi -infinity, so the test fails.
    if (!(lo <= hi)) return std::nullopt;
    return std::make_pair(lo, hi);
}

}  // namespace numeric
