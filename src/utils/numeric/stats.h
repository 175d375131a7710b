#pragma once
// Percentiles with linear interpolation between the sorted values (the
// common default), plain and ignoring empty (NaN) values.

#include <optional>
#include <utility>
#include <vector>

namespace numeric {

// q in 0..100. NaN for an empty set; any NaN in the values gives NaN.
double percentile(std::vector<double> values, double q);
// As percentile, NaN values left out; NaN when nothing remains.
double nan_percentile(const std::vector<double>& values, double q);
// Smallest and largest value, NaN values left out; nothing when none remains.
std::optional<std::pair<double, double>> value_range(const std::vector<double>& values);

}  // namespace numeric
