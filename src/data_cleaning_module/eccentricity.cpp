/*
 * Fits conics to depth profiles and finds the steep and flat directions on a curvature ring. A cut
 * through the surface reaches conic_fit either from two opposite grid meridians or from heights
 * interpolated over a triangulation. The ring searches return indices that can serve as the
 * direction of such a cut. Unusable points are dropped, and a fit left without enough of them
 * gives NaN, whereas an odd or empty ring throws. The interpolator alone holds state, built in its
 * constructor and read afterwards.
 */
#include "data_cleaning_module/eccentricity.h"

#include "data_cleaning_module/parametres.h"
#include "utils/numeric/delaunay.h"
#include "utils/numeric/grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace eccentricity {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

// Least-squares fit of x² = A·y² + B·y, a conic with its apex at the origin. The loop gathers the
// sums of the normal equations s22 = A·s4 + B·s3 and s21 = A·s3 + B·s2, whose determinant is den.
// Surplus entries of the longer vector are ignored.
ConicFit conic_fit(const std::vector<double>& x, const std::vector<double>& y)
{
    const ConicFit none{kNaN, kNaN, kNaN};
    const size_t n = std::min(x.size(), y.size());
    double s22 = 0, s21 = 0, s4 = 0, s3 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x2 = x[i] * x[i];
        const double y2 = y[i] * y[i];
        s22 += x2 * y2;
        s21 += x2 * y[i];
        s4 += y2 * y2;
        s3 += y2 * y[i];
        s2 += y2;
    }
    const double den = s4 * s2 - s3 * s3;
    // Fewer than two distinct depths leave the two coefficients undetermined
    // (the determinant is then only rounding noise).
    if (n < 2 || s3 == 0.0 || !(std::fabs(den) > 1e-12 * s4 * s2)) return none;
    const double A = (s22 * s2 - s21 * s3) / den;
    const double B = (s22 - A * s4) / s3;
    if (!std::isfinite(A) || !std::isfinite(B) || A == 0.0) return none;
    // Completing the square gives the semi-axes. With A = -0.64 and B = 12.8, b is 10 and a is 8,
    // so e = sqrt(100 - 64) / 10 = 0.6; a = 10 with b = 8 would give -0.6.
    const double b = std::fabs(B / (2.0 * A));
    const double a = b * std::sqrt(std::fabs(A));
    double e;
    if (b > a)
        e = std::sqrt(b * b - a * a) / b;
    else if (a > 0)
        e = -std::sqrt(a * a - b * b) / a;
    else
        return none;
    return {e, a, b};
}

// Averages the fits of 2 * range + 1 neighbouring cuts centred on the meridian. One cut that gives
// NaN makes the mean NaN.
double calcEccentricityFromRadHit(const Eigen::MatrixXd& rad, const Eigen::MatrixXd& hit, int meridian, int points,
                                  int range, bool separate)
{
    const int M = static_cast<int>(rad.cols());
    const int R = static_cast<int>(rad.rows());
    if (M == 0 || R == 0 || hit.rows() != R || hit.cols() != M) return kNaN;
    const int n = std::max(0, std::min(points, R));
    // Corrects by a single turn, so meridian + j must lie less than one turn outside the grid.
    // With M = 256, meridian 200 has its opposite at 328 - 256 = 72.
    auto wrap = [M](int i) { return i < 0 ? i + M : (i >= M ? i - M : i); };
    double sum = 0;
    int count = 0;
    for (int j = -range; j <= range; ++j) {
        const int i = wrap(meridian + j);
        const int i2 = wrap(M / 2 + i);
        std::vector<double> r1(R), h1(R), r2(R), h2(R);
        for (int k = 0; k < R; ++k) {
            r1[k] = rad(k, i);
            h1[k] = hit(k, i);
            r2[k] = rad(k, i2);
            h2[k] = hit(k, i2);
        }
        double e;
        if (separate) {
            auto side = [n](const std::vector<double>& r, const std::vector<double>& h) {
                std::vector<double> x, y;
                for (int k = 0; k < n; ++k)
                    if (r[k] > 0 && h[k] > 0) {
                        x.push_back(r[k]);
                        y.push_back(h[k]);
                    }
                return eccentricity(x, y);
            };
            // A side that cannot be fitted is NaN and makes the whole cut NaN.
            e = (side(r1, h1) + side(r2, h2)) / 2.0;
        } else {
            // A reading that is not positive is borrowed from the other side of the same ring, so
            // the mean below equals the one good reading. When both sides are bad, a negative or
            // NaN mean drops the point.
            for (int k = 0; k < R; ++k) {
                if (!(r1[k] > 0)) r1[k] = r2[k];
                if (!(h1[k] > 0)) h1[k] = h2[k];
                if (!(r2[k] > 0)) r2[k] = r1[k];
                if (!(h2[k] > 0)) h2[k] = h1[k];
            }
            std::vector<double> x, y;
            for (int k = 0; k < n; ++k) {
                const double xm = (r1[k] + r2[k]) / 2.0;
                const double ym = (h1[k] + h2[k]) / 2.0;
                if (xm >= 0 && ym >= 0) {
                    x.push_back(xm);
                    y.push_back(ym);
                }
            }
            e = eccentricity(x, y);
        }
        sum += e;
        ++count;
    }
    return count ? sum / count : kNaN;
}

// ---- linear interpolation

struct LinearInterpolator::Impl {
    // Vertex numbers into x, y and values, a bounding box for quick rejection, and twice the
    // signed area as the divisor of the weights.
    struct Tri {
        int v[3];
        double minx, maxx, miny, maxy;
        double det;
    };
    std::vector<double> x, y, values;
    std::vector<Tri> tris;
};

LinearInterpolator::LinearInterpolator(const std::vector<double>& x, const std::vector<double>& y,
                                       const std::vector<double>& values)
    : d(std::make_unique<Impl>())
{
    // Points without a finite position or value take no part.
    std::vector<double> px, py, pv;
    const size_t n = std::min({x.size(), y.size(), values.size()});
    for (size_t i = 0; i < n; ++i)
        if (std::isfinite(x[i]) && std::isfinite(y[i]) && std::isfinite(values[i])) {
            px.push_back(x[i]);
            py.push_back(y[i]);
            pv.push_back(values[i]);
        }
    const auto tri = numeric::delaunay(px, py);
    // Without a triangulation tris stays empty and a query returns NaN.
    if (!tri) return;
    d->x = tri->x;
    d->y = tri->y;
    // Vertices have their own numbering; source_index leads back to the input point, so that
    // values lines up with x and y.
    for (int s : tri->source_index) d->values.push_back(pv[static_cast<size_t>(s)]);
    d->tris.reserve(tri->triangles.size());
    for (const auto& t : tri->triangles) {
        Impl::Tri r;
        for (int k = 0; k < 3; ++k) r.v[k] = t[k];
        const double x0 = d->x[t[0]], x1 = d->x[t[1]], x2 = d->x[t[2]];
        const double y0 = d->y[t[0]], y1 = d->y[t[1]], y2 = d->y[t[2]];
        r.minx = std::min({x0, x1, x2});
        r.maxx = std::max({x0, x1, x2});
        r.miny = std::min({y0, y1, y2});
        r.maxy = std::max({y0, y1, y2});
        r.det = (y1 - y2) * (x0 - x2) + (x2 - x1) * (y0 - y2);
        // A flat triangle would make the weights divide by zero.
        if (r.det != 0.0) d->tris.push_back(r);
    }
}

// Defined here because unique_ptr needs the complete Impl to delete it.
LinearInterpolator::~LinearInterpolator() = default;

// Scans the triangles and blends the corner values of the first one that holds the point. For
// corners (0,0), (1,0), (0,1) and the query (0.25, 0.25), the weights are 0.5, 0.25 and 0.25. The
// tolerance keeps points on an edge from being lost to rounding.
double LinearInterpolator::operator()(double qx, double qy) const
{
    constexpr double eps = 1e-12;
    for (const auto& t : d->tris) {
        if (qx < t.minx - eps || qx > t.maxx + eps || qy < t.miny - eps || qy > t.maxy + eps) continue;
        const double x0 = d->x[t.v[0]], x1 = d->x[t.v[1]], x2 = d->x[t.v[2]];
        const double y0 = d->y[t.v[0]], y1 = d->y[t.v[1]], y2 = d->y[t.v[2]];
        const double l0 = ((y1 - y2) * (qx - x2) + (x2 - x1) * (qy - y2)) / t.det;
        const double l1 = ((y2 - y0) * (qx - x2) + (x0 - x2) * (qy - y2)) / t.det;
        const double l2 = 1.0 - l0 - l1;
        if (l0 < -eps || l1 < -eps || l2 < -eps) continue;
        return l0 * d->values[t.v[0]] + l1 * d->values[t.v[1]] + l2 * d->values[t.v[2]];
    }
    return kNaN;
}

double calcEccentricityFromInterpol(const LinearInterpolator& heights, int half_ring, int points, double rmax)
{
    // 128 steps make a half turn, so half_ring 64 is the cut at 90 degrees.
    const double theta = half_ring * M_PI / 128.0;
    std::vector<double> x, y;
    for (double r : numeric::linspace(0.0, rmax, points)) {
        const double h1 = heights(r * std::cos(theta), r * std::sin(theta));
        const double h2 = heights(r * std::cos(theta + M_PI), r * std::sin(theta + M_PI));
        const double ym = (h1 + h2) / 2.0;
        // Leaves out the apex itself and any radius where either side is outside the hull, since
        // its mean is NaN.
        if (r > 0 && ym > 0) {
            x.push_back(r);
            y.push_back(ym);
        }
    }
    return eccentricity(x, y);
}

// ---- steep and flat search

namespace {

// Position of the largest (largest = true) or smallest non-NaN value, the
// first on ties; 0 when every value is NaN.
int arg_extreme(const std::vector<double>& v, bool largest)
{
    int best = -1;
    for (int i = 0; i < static_cast<int>(v.size()); ++i) {
        if (std::isnan(v[i])) continue;
        if (best < 0 || (largest ? v[i] > v[best] : v[i] < v[best])) best = i;
    }
    return std::max(best, 0);
}

// Dividing reverses the order: the largest K in dioptres becomes the smallest radius.
double to_unit(double k, const QString& unit) { return unit == QLatin1String("mm") ? parametres::kerato_factor / k : k; }

void check_ring(const std::vector<double>& ring)
{
    if (ring.empty() || ring.size() % 2 != 0)
        throw std::invalid_argument("Couronne de longueur impaire ou vide : " + std::to_string(ring.size()));
}

}  // namespace

// Folds the ring onto a half turn by averaging opposite samples: with 256 samples, values[10] is
// the mean of ring[10] and ring[138]. The flat direction is set a quarter turn from the steep one,
// not searched, so the separately searched minimum may lie elsewhere.
SteepFlat calcSteepFlat(const std::vector<double>& ring, const QString& unit)
{
    check_ring(ring);
    const int half = static_cast<int>(ring.size() / 2);
    std::vector<double> values(static_cast<size_t>(half));
    for (int k = 0; k < half; ++k) values[k] = (ring[k] + ring[k + half]) / 2.0;
    const std::vector<double> angles = numeric::linspace(0.0, 180.0, half);
    const int steep = arg_extreme(values, true);
    const int minimum = arg_extreme(values, false);
    const int quarter = half / 2;
    const int flat = steep >= quarter ? steep - quarter : steep + quarter;
    return {to_unit(values[steep], unit), to_unit(values[flat], unit), to_unit(values[minimum], unit),
            angles[steep], angles[flat], angles[minimum], steep, flat, minimum};
}

// Searches the samples of the full turn without averaging opposite ones.
SteepFlat calcSteepFlatCouronne(const std::vector<double>& ring, const QString& unit)
{
    check_ring(ring);
    const int L = static_cast<int>(ring.size());
    const std::vector<double> angles = numeric::linspace(0.0, 360.0, L);
    int steep = arg_extreme(ring, true);
    // Folds the steep direction into the first half turn: of 256 samples, 200 becomes 72, and the
    // flat index is then 72 - 64 = 8.
    if (steep > L / 2) steep -= L / 2;
    const int quarter = L / 4;
    const int flat = steep >= quarter ? steep - quarter : steep + quarter;
    const int minimum = arg_extreme(ring, false);
    return {to_unit(ring[steep], unit), to_unit(ring[flat], unit), to_unit(ring[minimum], unit),
            angles[steep], angles[flat], angles[minimum], steep, flat, minimum};
}

}  // namespace eccentricity
