/*
 * Screens the system, then solves it by complete orthogonal decomposition, which picks the
 * minimum-norm x when columns are dependent.
 */
#include "utils/numeric/lstsq.h"

namespace numeric {

std::optional<Eigen::VectorXd> lstsq(const Eigen::MatrixXd& a, const Eigen::VectorXd& b)
{
    if (a.rows() == 0 || a.cols() == 0 || a.rows() != b.size()) return std::nullopt;
    // One NaN or infinity would spread through the factorisation into the coefficients.
    if (!a.allFinite() || !b.allFinite()) return std::nullopt;
    return Eigen::VectorXd(a.completeOrthogonalDecomposition().solve(b));
}

}  // namespace numeric
