#pragma once
// Linear least squares for the curve and surface fits.

#include <Eigen/Dense>
#include <optional>

namespace numeric {

// Minimises |A x - b| (column-pivoted QR, so rank-deficient systems still give
// a solution). Nothing when the sizes differ or A is empty.
std::optional<Eigen::VectorXd> lstsq(const Eigen::MatrixXd& a, const Eigen::VectorXd& b);

}  // namespace numeric
