/*
 * Reads a corneal topography from JSON, rebuilds its heights and curvature, optionally replaces
 * outliers by a fitted ellipsoid, and writes the file back with K values and eccentricities. The
 * document stays in dicTest from reading to writing, and the steps store their results in its
 * header, while the grids beside it feed the calculations. Reading comes first, since it sizes the
 * grids; the steep and flat search must precede the eccentricities, which take their directions
 * from km. Values of -1 mark missing cells in the polar grids. Bad input or a failed fit raises an
 * exception.
 */
#include "data_cleaning_module/nettoyageDonnees.h"

#include "data_cleaning_module/parametres.h"
#include "data_cleaning_module/schemaJson.h"
#include "utils/json_file.h"
#include "utils/numeric/scattered.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace nettoyageDonnees {

namespace {

using Json = json_file::Json;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Gives nothing when the object is null, the key is absent or the value is not a number, so
// callers need not test for the group first.
std::optional<double> number_at(const Json& obj, const char* key)
{
    if (!obj.is_object()) return std::nullopt;
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<QString> text_at(const Json& obj, const char* key)
{
    if (!obj.is_object()) return std::nullopt;
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// A K radius that can be turned into dioptres: not null, 0 or NaN.
std::optional<double> dioptres_of(const std::optional<double>& radius)
{
    // Zero is excluded because the conversion divides by the radius.
    if (!radius || *radius == 0.0 || std::isnan(*radius)) return std::nullopt;
    return parametres::kerato_factor / *radius;
}

// Accepts whole numbers from 1 to 1000000. The upper limit also keeps the cast to int in range.
int grid_count(const Json& topo, const char* key)
{
    const auto v = number_at(topo, key);
    if (!v || *v <= 0 || *v != std::floor(*v) || *v > 1e6)
        fail(std::string("Taille de grille invalide : ") + key);
    return static_cast<int>(*v);
}

// Accepts whole numbers from 0 to count - 1, so the result can index a grid directly. With 256
// meridians, 255 passes and 256 fails.
int cell_index(const Json& point, const char* key, int count)
{
    const auto v = number_at(point, key);
    if (!v || *v != std::floor(*v) || *v < 0 || *v >= count)
        fail(std::string("Point hors de la grille déclarée : ") + key + " = " +
             (v ? json_file::dump(Json(*v), -1) : std::string("None")));
    return static_cast<int>(*v);
}

// A field that is absent or null reads as 0, the same value as a cell without a point.
double value_or_zero(const Json& point, const char* key) { return number_at(point, key).value_or(0.0); }

// JSON has no notation for NaN or infinity, so these become null.
Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// A missing name is looked up as an empty string, and a name not in the table stops the run.
parametres::ParamTopographe params_of(const std::optional<QString>& name)
{
    const auto found = parametres::find(name.value_or(QString()));
    if (!found) fail("Topographe absent de la table des paramètres : " + name.value_or(QStringLiteral("None")).toStdString());
    return *found;
}

}  // namespace

// ---- ellipsoid model and fit

double z_ellipsoid(double x, double y, const std::array<double, 5>& p, int orientation)
{
    // The parameters are the rotation of the axes, the semi-axes a and b across, c along the
    // height, and the apex height z0. With t = 0, a = b = c = 10, z0 = 2 and the point (6, 0), the
    // root is 0.8: the height is 0 for orientation 1 and 4 for -1.
    const double t = p[0], a = p[1], b = p[2], c = p[3], z0 = p[4];
    const double xr = x * std::cos(t) + y * std::sin(t);
    const double yr = -x * std::sin(t) + y * std::cos(t);
    const double inside = 1.0 - (xr / a) * (xr / a) - (yr / b) * (yr / b);
    return z0 + orientation * c * (std::sqrt(inside) - 1.0);  // NaN outside the cap
}

// Measured minus modelled height for each z; x and y must be at least as long as z. A point
// outside the cap gives NaN.
std::vector<double> fun_ellipsoid(const std::array<double, 5>& params, const std::vector<double>& x,
                                  const std::vector<double>& y, const std::vector<double>& z, int orientation)
{
    std::vector<double> r(z.size());
    for (size_t i = 0; i < z.size(); ++i) r[i] = z[i] - z_ellipsoid(x[i], y[i], params, orientation);
    return r;
}

// Levenberg-Marquardt least squares with bounds: each round builds a numerical Jacobian, solves a
// damped linear system, clamps the trial to the bounds and accepts it if the cost drops. The
// result is the best point reached, even when the rounds run out before convergence.
std::array<double, 5> fit_ellipsoid(const std::vector<double>& x, const std::vector<double>& y,
                                    const std::vector<double>& z, int orientation)
{
    constexpr int n = 5;
    constexpr double tol = 1e-8;
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::array<double, n> lower{0.0, 0.0, 0.0, -inf, 0.0};
    const std::array<double, n> upper{M_PI, inf, inf, inf, inf};
    const size_t m = z.size();
    if (m == 0) fail("Ajustement de l'ellipsoïde impossible : aucun point d'élévation positive");

    double rmax = 0, zmax = 0;
    for (size_t i = 0; i < m; ++i) {
        rmax = std::max(rmax, std::hypot(x[i], y[i]));
        zmax = std::max(zmax, z[i]);
    }
    // Semi-axes of twice the largest radius put the points well inside the cap: the root's
    // argument starts at 0.75 or more, so the first residuals are finite. If all the points lie on
    // the axis, rmax is 0 and the start is refused below.
    std::array<double, n> p{0.0, 2 * rmax, 2 * rmax, 2 * zmax, 2 * zmax};
    auto clamp = [&](std::array<double, n> q) {
        for (int k = 0; k < n; ++k) q[k] = std::min(std::max(q[k], lower[k]), upper[k]);
        return q;
    };
    auto residuals = [&](const std::array<double, n>& q) {
        const auto r = fun_ellipsoid(q, x, y, z, orientation);
        return Eigen::Map<const Eigen::VectorXd>(r.data(), static_cast<Eigen::Index>(r.size())).eval();
    };
    p = clamp(p);
    Eigen::VectorXd r = residuals(p);
    double cost = 0.5 * r.squaredNorm();
    if (!std::isfinite(cost))
        fail("Ajustement de l'ellipsoïde impossible : résidus non finis au point de départ");

    double lambda = 1e-3;
    const double h_base = std::sqrt(std::numeric_limits<double>::epsilon());
    Eigen::MatrixXd J(static_cast<Eigen::Index>(m), n);
    for (int iter = 0; iter < 100 * n; ++iter) {
        for (int k = 0; k < n; ++k) {
            // The step grows with the parameter so that it is not lost to rounding. It turns
            // backwards where it would cross the upper bound, which here can happen for the
            // rotation at pi.
            double h = h_base * std::max(1.0, std::fabs(p[k]));
            auto q = p;
            if (q[k] + h > upper[k]) h = -h;
            q[k] += h;
            J.col(k) = (residuals(q) - r) / h;
        }
        if (!J.allFinite()) {
            // A step inside the cap's edge: fall back to the finite columns.
            J = J.unaryExpr([](double v) { return std::isfinite(v) ? v : 0.0; });
        }
        const Eigen::VectorXd g = J.transpose() * r;
        // Gradient with the components that push against an active bound removed.
        double pg = 0;
        // The cost falls against the gradient, so a positive component at a lower bound would push
        // the parameter out of range. Such components must not delay the stop.
        for (int k = 0; k < n; ++k) {
            const bool at_lower = p[k] <= lower[k] && g(k) > 0;
            const bool at_upper = p[k] >= upper[k] && g(k) < 0;
            if (!at_lower && !at_upper) pg = std::max(pg, std::fabs(g(k)));
        }
        if (pg < tol) break;
        const Eigen::MatrixXd A = J.transpose() * J;
        bool accepted = false, converged = false;
        // Raises the damping until a trial lowers the cost. More damping means a shorter step,
        // which brings a trial that left the cap back inside.
        while (lambda < 1e16) {
            Eigen::MatrixXd Ad = A;
            // The floor keeps the diagonal positive when a column is zero, as for the rotation
            // while a equals b.
            for (int k = 0; k < n; ++k) Ad(k, k) += lambda * std::max(A(k, k), 1e-12);
            const Eigen::VectorXd step = Ad.ldlt().solve(-g);
            std::array<double, n> q;
            for (int k = 0; k < n; ++k) q[k] = p[k] + step(k);
            q = clamp(q);
            const Eigen::VectorXd rq = residuals(q);
            const double cq = 0.5 * rq.squaredNorm();
            // A NaN cost, from a trial that puts a point outside the cap, counts as a rejection.
            if (std::isfinite(cq) && cq < cost) {
                double dx = 0, xn = 0;
                for (int k = 0; k < n; ++k) {
                    dx += (q[k] - p[k]) * (q[k] - p[k]);
                    xn += p[k] * p[k];
                }
                // Stops on a relative gain in cost or a relative step below 1e-8.
                converged = (cost - cq) < tol * cost || std::sqrt(dx) < tol * (tol + std::sqrt(xn));
                p = q;
                r = rq;
                cost = cq;
                // A success relaxes the damping, so later rounds move closer to plain Gauss-Newton
                // steps.
                lambda = std::max(lambda / 3.0, 1e-12);
                accepted = true;
                break;
            }
            lambda *= 4.0;
        }
        if (!accepted || converged) break;
    }
    return p;
}

// ---- reading

void donneesKerato::lectureJson(const QString& path, bool recompute)
{
    recompute_ = recompute;
    QString error;
    auto doc = json_file::read_json(path, &error);
    if (!doc) fail("Lecture impossible de " + path.toStdString() + " : " + error.toStdString());
    if (!doc->is_object() || !(*doc)["header"].is_object()) fail("Pivot sans en-tête : " + path.toStdString());
    dicTest = std::move(*doc);
    Json& header = dicTest["header"];
    // Starts from an empty group, so indicators saved by an earlier run do not survive.
    header["quality_indicators"] = Json::object();

    // An absent group becomes a null value, for which text_at and number_at give nothing. These
    // are copies, so later changes to the header do not reach them.
    const Json& patient = header.contains("patient") ? header["patient"] : Json();
    const Json& topo = header.contains("topograph") ? header["topograph"] : Json();
    const Json& kerato = header.contains("keratometry") ? header["keratometry"] : Json();
    patientName = text_at(patient, "name");
    patientEye = text_at(patient, "eye");
    typeTopograph = text_at(topo, "type");
    angleSteep = number_at(kerato, "axe_steep");
    angleFlat = number_at(kerato, "axe_flat");
    // The file holds radii in mm, while ks and kf hold dioptres. A missing or zero radius leaves
    // them empty, which lets calcSteepFlat fill them in.
    ks = dioptres_of(number_at(kerato, "k_steep"));
    kf = dioptres_of(number_at(kerato, "k_flat"));
    ef = number_at(kerato, "exc_f");
    es = number_at(kerato, "exc_s");
    topoName = text_at(topo, "name");

    const Json& units = header.contains("units") ? header["units"] : Json();
    const std::pair<const char*, const char*> expected[] = {{"k_unit", "mm"},     {"axe_unit", "deg"},
                                                            {"radius_unit", "mm"}, {"angle_unit", "rad"},
                                                            {"elev_unit", "mm"},  {"cur_unit", "D"}};
    // The calculations assume these units and convert nothing else, so a missing or different unit
    // is refused.
    for (const auto& [key, unit] : expected) {
        const auto found = text_at(units, key);
        if (!found || *found != QLatin1String(unit))
            fail(std::string("Unité inattendue pour ") + key + " : " +
                 (found ? found->toStdString() : std::string("None")) + " (attendu " + unit + ")");
    }

    // The topograph type selects the schema; validation must pass before the points are read into
    // the grids.
    const auto& all = schemaJson::schemas();
    const auto schema = all.find(typeTopograph.value_or(QString()));
    if (schema == all.end())
        fail("Type de topographe inconnu : " + typeTopograph.value_or(QStringLiteral("None")).toStdString());
    if (const auto violation = schemaJson::validate(dicTest, schema->second))
        fail("Le fichier ne correspond pas au schéma attendu : " + violation->toStdString());

    if (polar())
        lectureJsonPolar();
    else
        lectureJsonCartesian();
}

// Fills grids indexed [ring, meridian]. Cells without a point keep 0, and a cell listed twice
// keeps the last point.
void donneesKerato::lectureJsonPolar()
{
    const Json& topo = dicTest["header"]["topograph"];
    nbRings = grid_count(topo, "ring_number");
    nbMeridians = grid_count(topo, "meridian_number");
    const int R = nbRings, M = nbMeridians;
    for (Eigen::MatrixXd* g : {&rad, &theta, &ring, &meridian, &elevation, &curvature_origin})
        g->setZero(R, M);
    for (const Json& p : dicTest["points"]) {
        const int r = cell_index(p, "ring", R);
        const int m = cell_index(p, "meridian", M);
        rad(r, m) = value_or_zero(p, "radius");
        elevation(r, m) = value_or_zero(p, "elevation");
        meridian(r, m) = m;
        ring(r, m) = r;
        theta(r, m) = value_or_zero(p, "theta");
        curvature_origin(r, m) = value_or_zero(p, "curvature");
    }
    curvature = curvature_origin;
    // Uses the curvature and elevation as read, so it needs the loop above to be complete. The
    // band is given as radii of 7 to 10 mm.
    filtreCurvature(7, 10);

    pointsX.resize(R, M);
    pointsY.resize(R, M);
    for (int r = 0; r < R; ++r)
        for (int m = 0; m < M; ++m) {
            // Column m lies at m / M of a turn: with M = 256, column 64 is at 90 degrees.
            // getCouronneInterpole samples at the same angles, so its sample k falls on meridian
            // k.
            const double angle = 2.0 * M_PI * m / M;  // the stored theta is not used
            pointsX(r, m) = rad(r, m) * std::cos(angle);
            pointsY(r, m) = rad(r, m) * std::sin(angle);
        }
    heights_and_curvature(rad, false);
}

// Fills grids indexed [row, col] with positions taken from the file, then derives the distance
// from the axis. The filtered grids are not filled on this path.
void donneesKerato::lectureJsonCartesian()
{
    const Json& topo = dicTest["header"]["topograph"];
    nbRows = grid_count(topo, "row_number");
    nbCols = grid_count(topo, "col_number");
    const int R = nbRows, C = nbCols;
    for (Eigen::MatrixXd* g : {&x, &y, &row, &col, &elevation, &curvature_origin}) g->setZero(R, C);
    for (const Json& p : dicTest["points"]) {
        const int r = cell_index(p, "row", R);
        const int c = cell_index(p, "col", C);
        x(r, c) = value_or_zero(p, "x");
        y(r, c) = value_or_zero(p, "y");
        elevation(r, c) = value_or_zero(p, "elevation");
        curvature_origin(r, c) = value_or_zero(p, "curvature");
        col(r, c) = c;
        row(r, c) = r;
    }
    curvature = curvature_origin;
    pointsX = x;
    pointsY = y;
    // The distance from the axis takes the place of the ring radius in the curvature formula.
    rad = (x.array().square() + y.array().square()).sqrt().matrix();
    heights_and_curvature(rad, true);
}

// Turns elevations into depths below the apex, kept in elevation2, and recomputes the curvature
// from them when asked. With orientation 1 the apex is the highest point and depths are measured
// down from it; otherwise the elevations already serve as depths.
void donneesKerato::heights_and_curvature(const Eigen::MatrixXd& r, bool cartesian)
{
    const auto params = params_of(topoName);
    const Eigen::Index R = elevation.rows(), M = elevation.cols();
    Eigen::MatrixXd h = elevation;
    if (params.orientationElevation == 1) {
        // The largest elevation (cartesian: among the cells with a measured curvature).
        double hmax = -std::numeric_limits<double>::infinity();
        for (Eigen::Index i = 0; i < R; ++i)
            for (Eigen::Index j = 0; j < M; ++j)
                if (!cartesian || curvature_origin(i, j) > 0) hmax = std::max(hmax, elevation(i, j));
        if (!std::isfinite(hmax)) fail("Aucune hauteur positive dans la grille");
        if (!cartesian && topoName == QStringLiteral("Keratron")) {
            h = (hmax - elevation.array()).matrix();
        } else {
            // Apex correction: the sag of the apex sphere at the apex cell's radius.
            double c_min = std::numeric_limits<double>::infinity();
            // Several cells may share the top elevation; the one with the lowest curvature stands
            // for the apex, the first in grid order on ties.
            for (Eigen::Index i = 0; i < R; ++i)
                for (Eigen::Index j = 0; j < M; ++j)
                    if (elevation(i, j) == hmax && (!cartesian || curvature_origin(i, j) > 0))
                        c_min = std::min(c_min, curvature_origin(i, j));
            double r0 = 0;
            bool found = false;
            for (Eigen::Index i = 0; i < R && !found; ++i)
                for (Eigen::Index j = 0; j < M && !found; ++j)
                    if (elevation(i, j) == hmax && curvature_origin(i, j) == c_min && (!cartesian || c_min > 0)) {
                        r0 = r(i, j);
                        found = true;
                    }
            double s0 = 0;
            // Without a usable apex curvature (missing, or a sphere smaller
            // than the apex radius) the sag is taken as 0 rather than NaN.
            if (found && c_min > 0) {
                // The highest cell may lie off the axis, so the true apex is higher by the sag of
                // its sphere. With R0 = 5 and r0 = 3 the sag is 5 - 4 = 1, and that cell gets
                // depth 1 instead of 0.
                const double R0 = parametres::kerato_factor / c_min;
                if (R0 * R0 >= r0 * r0) s0 = R0 - std::sqrt(R0 * R0 - r0 * r0);
            }
            h = ((hmax + s0) - elevation.array()).matrix();
        }
    }
    // Stored whether or not the curvature is recomputed, since calcEccentricity reads it.
    elevation2 = h;
    if (!cartesian)
        for (Eigen::Index i = 0; i < R; ++i)
            for (Eigen::Index j = 0; j < M; ++j)
                if (elevation(i, j) == -1.0) elevation2(i, j) = -1.0;

    // The smallest positive depth sets the scale of the substitute used below; without one the
    // grid is refused.
    double hmin = std::numeric_limits<double>::infinity();
    for (Eigen::Index i = 0; i < R; ++i)
        for (Eigen::Index j = 0; j < M; ++j)
            if (h(i, j) > 0) hmin = std::min(hmin, h(i, j));
    if (!std::isfinite(hmin)) fail("Aucune hauteur positive dans la grille");
    // Without recomputation the curvature stays as read from the file.
    if (!recompute_) return;
    curvature.resize(R, M);
    for (Eigen::Index i = 0; i < R; ++i)
        for (Eigen::Index j = 0; j < M; ++j) {
            // A depth of zero or less would break the division, so a thousandth of the smallest
            // positive depth replaces it.
            const double hh = h(i, j) > 0 ? h(i, j) : hmin * 0.001;
            // Radius of the sphere through the apex and this cell: r = 3 with depth 1 gives (9 +
            // 1) / 2 = 5.
            const double rho = (r(i, j) * r(i, j) + hh * hh) / (2.0 * hh);
            curvature(i, j) = parametres::kerato_factor / rho;
        }
}

// Drops cells that are missing or whose curvature is outside the band, then refills curvature and
// elevation by linear interpolation. A larger radius means a lower curvature, so rmax gives the
// lower limit.
void donneesKerato::filtreCurvature(double rmin, double rmax)
{
    const int R = static_cast<int>(curvature_origin.rows()), M = static_cast<int>(curvature_origin.cols());
    const double low = parametres::kerato_factor / rmax, high = parametres::kerato_factor / rmin;
    Eigen::MatrixXd c = curvature_origin, e = elevation;
    std::vector<double> cx, cy, cv, ex, ey, ev;
    for (int i = 0; i < R; ++i)
        for (int j = 0; j < M; ++j) {
            // A cell is dropped from both grids together, even if just one of its values is bad.
            const bool missing = c(i, j) == -1.0 || e(i, j) == -1.0;
            const bool out_of_band = c(i, j) < low || c(i, j) > high;
            if (missing || out_of_band) continue;
            // Interpolation runs in index space, with meridian as x and ring as y, not in
            // millimetres.
            cx.push_back(j);
            cy.push_back(i);
            cv.push_back(c(i, j));
            ev.push_back(e(i, j));
        }
    ex = cx;
    ey = cy;
    const std::vector<double> xs = numeric::linspace(0, M - 1, M), ys = numeric::linspace(0, R - 1, R);
    auto refill = [&](const std::vector<double>& px, const std::vector<double>& py, const std::vector<double>& pv,
                      const Eigen::MatrixXd& original) {
        // Cells that the interpolation does not reach stay NaN. Cells marked -1 in the source get
        // the mark back, so the refill does not invent data there.
        Eigen::MatrixXd out = Eigen::MatrixXd::Constant(R, M, kNaN);
        if (const auto grid = numeric::interpolate_on_grid(px, py, pv, xs, ys, numeric::Interpolation::Linear))
            for (int i = 0; i < R; ++i)
                for (int j = 0; j < M; ++j) out(i, j) = grid->at(i, j);
        for (int i = 0; i < R; ++i)
            for (int j = 0; j < M; ++j)
                if (original(i, j) == -1.0) out(i, j) = -1.0;
        return out;
    };
    curvatureFiltered = refill(cx, cy, cv, curvature_origin);
    elevationFiltered = refill(ex, ey, ev, elevation);
}

// ---- cleaning

void donneesKerato::calcEllipsoid(int orientation, int level)
{
    const Eigen::Index R = elevation.rows(), M = elevation.cols();
    std::vector<double> fx, fy, fz;
    for (Eigen::Index i = 0; i < R; ++i)
        for (Eigen::Index j = 0; j < M; ++j)
            if (elevation(i, j) > 0) {
                fx.push_back(pointsX(i, j));
                fy.push_back(pointsY(i, j));
                fz.push_back(elevation(i, j));
            }
    const auto p = fit_ellipsoid(fx, fy, fz, orientation);
    // Level 0 leaves the points and validPercent untouched, though a failed fit has already
    // thrown.
    if (level == 0) return;

    Json& points = dicTest["points"];
    points = Json::array();
    long outliers = 0;
    // The tolerance is a slope, multiplied by the distance from the axis: level 50 allows 0.05 * 4
    // = 0.2 mm at r = 4.
    const double tolerance = level / 1000.0;
    for (Eigen::Index i = 0; i < R; ++i)
        for (Eigen::Index j = 0; j < M; ++j) {
            const double px = pointsX(i, j), py = pointsY(i, j);
            const double z = elevation(i, j);
            const double r = std::hypot(px, py);
            const double zE = z_ellipsoid(px, py, p, orientation);
            double elev = z, curv = curvature_origin(i, j);
            // Missing cells are not tested. Where the ellipsoid is undefined zE is NaN, the
            // comparison is false and the point is kept.
            if (z > 0 && std::fabs(z - zE) > tolerance * r) {
                ++outliers;
                // Depth below the fitted apex, positive for both orientations: with apex 2 and zE
                // 1.5, orientation 1 gives 0.5. The curvature then follows the sphere formula of
                // heights_and_curvature.
                const double sag = -orientation * (zE - p[4]);
                elev = zE;
                // At the fitted apex the sagittal radius is undefined: marked missing.
                curv = sag != 0.0 ? parametres::kerato_factor * 2.0 * sag / (r * r + sag * sag) : -1.0;
            }
            Json pt = Json::object();
            if (polar()) {
                pt["meridian"] = static_cast<int>(meridian(i, j));
                pt["ring"] = static_cast<int>(ring(i, j));
                pt["radius"] = rad(i, j);
                pt["theta"] = theta(i, j);
            } else {
                pt["col"] = static_cast<int>(col(i, j));
                pt["row"] = static_cast<int>(row(i, j));
                pt["x"] = x(i, j);
                pt["y"] = y(i, j);
            }
            pt["elevation"] = number_or_null(elev);
            pt["curvature"] = number_or_null(curv);
            points.push_back(std::move(pt));
        }
    // Share of all grid cells left unreplaced, missing cells included: 50 replacements in 1000
    // cells give 95.
    validPercent = 100.0 * (1.0 - static_cast<double>(outliers) / static_cast<double>(R * M));
    dicTest["header"]["quality_indicators"]["validPercent"] = *validPercent;
}

// Samples the curvature at equal angles on a circle, from a triangulation rebuilt on every call.
// Samples outside the measured area are NaN.
std::vector<double> donneesKerato::getCouronneInterpole(double radius, bool half) const
{
    // Cartesian grids have no meridians, so 256 samples are used, matching the pi / 128 step of
    // calcEccentricityFromInterpol.
    const int M = polar() ? nbMeridians : 256;
    // The three matrices have the same shape and storage order, so entry i of each vector belongs
    // to the same cell.
    std::vector<double> px(pointsX.data(), pointsX.data() + pointsX.size());
    std::vector<double> py(pointsY.data(), pointsY.data() + pointsY.size());
    std::vector<double> pv(curvature.data(), curvature.data() + curvature.size());
    const eccentricity::LinearInterpolator interp(px, py, pv);
    std::vector<double> out;
    const int count = half ? M / 2 : M;
    for (int k = 0; k < count; ++k) {
        const double a = 2.0 * M_PI * k / M;
        out.push_back(interp(radius * std::cos(a), radius * std::sin(a)));
    }
    return out;
}

// Returns the measured ring whose mean radius is closest, without interpolation. If its curvature
// has missing cells the search moves inwards: with gaps in rings 5 and 4, ring 3 is returned. The
// result is empty when no ring qualifies.
std::vector<double> donneesKerato::getCouronne(double radius) const
{
    // Rings before the first one holding a radius of -1.
    int usable = nbRings;
    for (int i = 0; i < rad.rows(); ++i)
        if ((rad.row(i).array() == -1.0).any()) {
            usable = i;
            break;
        }
    if (usable == 0) return {};
    int best = 0;
    double best_d = std::numeric_limits<double>::infinity();
    for (int i = 0; i < usable; ++i) {
        // The strict comparison below keeps the inner ring when two are equally close.
        const double d = std::fabs(rad.row(i).mean() - radius);
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    while (best >= 0 && (curvature.row(best).array() == -1.0).any()) --best;
    if (best < 0) return {};
    std::vector<double> v;
    for (Eigen::Index j = 0; j < curvature.cols(); ++j) v.push_back(curvature(best, j));
    return v;
}

// Finds the steep, flat and minimum directions on the circle of 1.75 mm. Without replace, K values
// present in the file are kept and the missing ones are filled in, each together with its axis.
void donneesKerato::calcSteepFlat(bool correction, bool replace)
{
    Json& header = dicTest["header"];
    header["quality_indicators"]["correction"] = correction;
    // Set whatever replace says, because calcEccentricity needs its indices.
    km = eccentricity::calcSteepFlat(getCouronneInterpole(1.75), QStringLiteral("mm"));
    Json& kerato = header["keratometry"];
    if (replace || !ks) {
        kerato["k_steep"] = number_or_null(km.k_steep);
        kerato["axe_steep"] = number_or_null(km.a_steep);
        // km and the document hold radii in mm; the member holds dioptres.
        ks = dioptres_of(km.k_steep);
        angleSteep = km.a_steep;
    }
    if (replace || !kf) {
        kerato["k_flat"] = number_or_null(km.k_flat);
        kerato["axe_flat"] = number_or_null(km.a_flat);
        kf = dioptres_of(km.k_flat);
        angleFlat = km.a_flat;
    }
}

// Fits the profile along the directions found by calcSteepFlat, which must have run before. The
// choice "origin" takes the elevations as read, "filter" the refilled ones, and other words the
// depths of elevation2.
void donneesKerato::calcEccentricity(double k_steep, double k_flat, double, bool correction, const QString& choice)
{
    const auto params = params_of(topoName);
    const Eigen::MatrixXd& heights = choice == QLatin1String("origin")   ? elevation
                                     : choice == QLatin1String("filter") ? elevationFiltered
                                                                         : elevation2;
    // An empty grid means the chosen heights were not computed, as with "filter" on a cartesian
    // file.
    if (heights.size() == 0) fail("Hauteurs indisponibles : " + choice.toStdString());
    double e_steep, e_flat;
    if (polar()) {
        // The ring had one sample per meridian, so the indices in km are meridian numbers here.
        auto fit = [&](int index) {
            return eccentricity::calcEccentricityFromRadHit(rad, heights, index, params.numpointsEccentricity,
                                                            params.nombreMeridienEccentricity,
                                                            params.meridienSepareEccentricity);
        };
        e_steep = fit(km.i_steep);
        e_flat = fit(km.i_flat);
        excMin = fit(km.i_min);
    } else {
        std::vector<double> px(pointsX.data(), pointsX.data() + pointsX.size());
        std::vector<double> py(pointsY.data(), pointsY.data() + pointsY.size());
        std::vector<double> pv(heights.data(), heights.data() + heights.size());
        const eccentricity::LinearInterpolator interp(px, py, pv);
        // Here the index counts steps of pi / 128, as the ring had 256 samples.
        e_steep = eccentricity::calcEccentricityFromInterpol(interp, km.i_steep, params.numpointsEccentricity);
        e_flat = eccentricity::calcEccentricityFromInterpol(interp, km.i_flat, params.numpointsEccentricity);
        excMin = eccentricity::calcEccentricityFromInterpol(interp, km.i_min, params.numpointsEccentricity);
    }
    // The correction depends on the K of the same direction; excMin stays uncorrected.
    if (correction) {
        e_flat = params.fonctionCorrectionExcentricite(e_flat, k_flat);
        e_steep = params.fonctionCorrectionExcentricite(e_steep, k_steep);
    }
    ef = e_flat;
    es = e_steep;
    Json& kerato = dicTest["header"]["keratometry"];
    // An eccentricity without usable points is NaN: written as null.
    kerato["exc_f"] = number_or_null(e_flat);
    kerato["exc_s"] = number_or_null(e_steep);
}

// Writes the document as the earlier steps left it; a failed write throws.
void donneesKerato::ecritureJson(const QString& path) const
{
    QString error;
    if (!json_file::write_json(path, dicTest, {4, true}, &error))
        fail("Écriture impossible de " + path.toStdString() + " : " + error.toStdString());
}

std::tuple<std::optional<double>, std::optional<double>, std::optional<double>, std::optional<double>>
donneesKerato::getK(bool conversion) const
{
    // Stored values are dioptres; conversion turns them back into radii in mm. A missing K stays
    // missing.
    auto conv = [conversion](const std::optional<double>& k) -> std::optional<double> {
        if (!k) return std::nullopt;
        return conversion ? parametres::kerato_factor / *k : *k;
    };
    return {conv(ks), conv(kf), angleSteep, angleFlat};
}

// Copies the curvature as read from the file, not the recomputed one, one vector per grid row.
std::vector<std::vector<double>> donneesKerato::getCurvatureRings() const
{
    std::vector<std::vector<double>> out;
    for (Eigen::Index i = 0; i < curvature_origin.rows(); ++i) {
        std::vector<double> row_values;
        for (Eigen::Index j = 0; j < curvature_origin.cols(); ++j) row_values.push_back(curvature_origin(i, j));
        out.push_back(std::move(row_values));
    }
    return out;
}

// The same data by column, so the inner index is the row.
std::vector<std::vector<double>> donneesKerato::getCurvatureMeridians() const
{
    std::vector<std::vector<double>> out;
    for (Eigen::Index j = 0; j < curvature_origin.cols(); ++j) {
        std::vector<double> column;
        for (Eigen::Index i = 0; i < curvature_origin.rows(); ++i) column.push_back(curvature_origin(i, j));
        out.push_back(std::move(column));
    }
    return out;
}

// ---- the chain

void nettoyage(const QString& input_path, const QString& output_path, int level, bool cleaning)
{
    donneesKerato data;
    data.lectureJson(input_path);
    const auto params = params_of(data.getTopoName());
    if (cleaning) data.calcEllipsoid(params.orientationElevation, level);
    // For a whole number this holds at level 99 alone.
    const bool correction = 98 < level && level < 100;
    // K values given in the file take precedence, but the eccentricities below use the computed
    // ones in km.
    data.calcSteepFlat(correction, false);
    data.calcEccentricity(data.km.k_steep, data.km.k_flat, data.km.k_min, correction, QStringLiteral("recalc"));
    data.dicTest["header"]["quality_indicators"]["level"] = level;
    data.ecritureJson(output_path);
}

}  // namespace nettoyageDonnees
