#pragma once
// The plain thumbnail of a cloud of points: the importer's map for the
// devices without a renderer of their own (TMS binary, Medmont MXF) and its
// fallback when a device's renderer fails.

#include <QString>
#include <optional>
#include <vector>

namespace simple_thumbnail {

// 200 x 200 pixel contour map (20 jet levels) of cubic-interpolated,
// Gaussian-smoothed points (mm, mm, D), masked beyond the farthest point;
// the path of a new temporary PNG, or nothing (the reason said).
std::optional<QString> draw(const std::vector<double>& x, const std::vector<double>& y,
                            const std::vector<double>& z);

}  // namespace simple_thumbnail
