// Comparison of a baseline and a follow-up pivot: the standard cell-by-cell
// analysis on a common grid, or, when the baseline carries no points, the
// follow-up-only analysis with a curvature modelled from the baseline K.

#include "topographes/differential_topography_core.h"

#include "topographes/standard_pivot.h"
#include "utils/json_file.h"
#include "utils/numeric/scattered.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>

namespace differential_topography_core {

namespace {

// Turns two examination pivots held as JSON maps into one result map, with calculate_differential
// choosing the route by which side carries points. On the standard route the points become
// parallel arrays, both sets define one shared grid, each set is interpolated on it, and follow-up
// minus baseline is written out cell by cell with its statistics. On the other route the
// keratometry is first brought to dioptres, then K values are compared and a modelled baseline
// power is subtracted at the follow-up points. The methods keep no state between calls. The small
// helpers that read members turn absent data into a null pointer, an empty map or an empty array,
// so the main steps can test for emptiness alone.
constexpr double kPi = 3.14159265358979323846;

// The member when the map has it with a non-null value.
const Json* member(const Json& map, const char* key)
{
    // The returned pointer aims into the map itself, so it holds only while that map lives and is
    // not changed. A null value is treated as absent, which spares callers a second test.
    if (!map.is_object()) return nullptr;
    auto it = map.find(key);
    if (it == map.end() || it->is_null()) return nullptr;
    return &*it;
}

double number_or_zero(const Json& map, const char* key)
{
    // A missing, null or non-numeric member counts as 0, so the result cannot tell a real zero
    // from an absent value.
    const Json* v = member(map, key);
    return v && v->is_number() ? v->get<double>() : 0.0;
}

const Json& empty_map()
{
    // Static, because helpers hand out references to it that must outlive the call.
    static const Json m = Json::object();
    return m;
}

// Gives a reference to the argument's own map or to the shared empty one, never a copy, so the
// pivot must outlive the result.
const Json& object_or_empty(const Json* v) { return v && v->is_object() ? *v : empty_map(); }

const Json& points_of(const Json& pivot)
{
    // A pivot whose "points" is missing, null or not an array looks the same as one with an empty
    // array, and calculate_differential relies on that when it picks the form of analysis.
    static const Json none = Json::array();
    const Json* p = member(pivot, "points");
    return p && p->is_array() ? *p : none;
}

const Json& keratometry_of(const Json& pivot)
{
    // A header that is not a map passes through member as a null pointer and ends as the empty
    // map.
    const Json* header = member(pivot, "header");
    return object_or_empty(header ? member(*header, "keratometry") : nullptr);
}

// The member is copied with whatever JSON type it has; the fallback replaces only a missing or
// null one.
Json value_or(const Json* v, Json fallback) { return v ? *v : std::move(fallback); }

struct Moments {
    double mean = 0, std = 0, min = 0, max = 0;
};

// Mean, population deviation, extremes; the values must not be empty.
Moments moments(const std::vector<double>& v)
{
    Moments m;
    double sum = 0;
    // Starting from the first value rather than 0 keeps the extremes right when all values share a
    // sign: {-3, -1} gives a maximum of -1. It is also why the list must hold something, so
    // callers test for empty first.
    m.min = m.max = v.front();
    for (double x : v) {
        sum += x;
        m.min = std::min(m.min, x);
        m.max = std::max(m.max, x);
    }
    const double n = static_cast<double>(v.size());
    m.mean = sum / n;
    double sq = 0;
    for (double x : v) sq += (x - m.mean) * (x - m.mean);
    // Divides by n, not n - 1: {1, 3} has mean 2 and deviation 1.
    m.std = std::sqrt(sq / n);
    return m;
}

// A keratometry value used by the model: its number, the default when
// missing; anything else cannot be used.
double model_k(const Json& block, const char* key, double fallback)
{
    const Json* v = member(block, key);
    if (!v) return fallback;
    // The throw is caught in _create_virtual_differential, which then gives up the whole model
    // instead of using a default in place of a bad value.
    if (!v->is_number()) throw DifferentialError(QStringLiteral("valeur kératométrique non numérique: %1").arg(key));
    return v->get<double>();
}

}  // namespace

// The text is stored as UTF-8, which message() reads back, so accented characters survive the
// round trip.
DifferentialError::DifferentialError(const QString& message) : std::runtime_error(message.toStdString()) {}

NotComparableError::NotComparableError(ComparisonFailure reason, const QString& message)
    : DifferentialError(message), reason_(reason)
{
}

namespace {

// The finite number of a member, or nothing.
std::optional<double> finite_member(const Json& map, const char* key)
{
    // NaN and infinities are refused along with missing and non-numeric members, so what passes
    // here can go straight into the geometry.
    const Json* v = member(map, key);
    if (!v || !v->is_number()) return std::nullopt;
    const double d = v->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// Whether the positions enclose any area: not all on one line (nor on one spot).
bool spans_area(const PointArrays& a)
{
    // Takes the point farthest from the first as the direction of a possible line, then looks for
    // a point that lies off that line.
    double extent = 0;
    size_t far = 0;
    for (size_t k = 1; k < a.size(); ++k) {
        const double d = std::hypot(a.x[k] - a.x[0], a.y[k] - a.y[0]);
        if (d > extent) {
            extent = d;
            far = k;
        }
    }
    // The index stays 0 when there are fewer than two points or when they all share one spot.
    if (far == 0) return false;
    const double dx = a.x[far] - a.x[0], dy = a.y[far] - a.y[0];
    // The cross product equals the extent times the point's distance from the line, so dividing by
    // the squared extent would give a relative distance: a point counts as off the line beyond one
    // billionth of the extent, whatever the unit. For (0,0), (4,0), (2,1) the extent is 4 and the
    // product 4, far above 1.6e-8.
    for (size_t k = 1; k < a.size(); ++k)
        if (std::fabs(dx * (a.y[k] - a.y[0]) - dy * (a.x[k] - a.x[0])) > 1e-9 * extent * extent) return true;
    return false;
}

}  // namespace

PointArrays DifferentialCalculator::_points_to_array(const Json& points)
{
    PointArrays a;
    // Anything but an array yields empty arrays rather than an error.
    if (!points.is_array()) return a;
    for (const Json& p : points) {
        double x = 0, y = 0, r = 0, t = 0;
        const auto radius = finite_member(p, "radius");
        const auto theta = finite_member(p, "theta");
        // Polar members win even when x and y are present too, and theta is in radians: radius 2
        // with theta pi/2 gives x near 0 and y = 2. With only one of the two, the point falls back
        // to x and y.
        if (radius && theta) {
            r = *radius;
            t = *theta;
            x = r * std::cos(t);
            y = r * std::sin(t);
        } else {
            const auto px = finite_member(p, "x");
            const auto py = finite_member(p, "y");
            if (!px || !py) continue;
            x = *px;
            y = *py;
            r = std::hypot(x, y);
            // This angle lies between -pi and pi, while one read from the file is kept as given,
            // so the theta array has no common range.
            t = std::atan2(y, x);
        }
        // The readers' pivots name the power "curvature"; the importer's
        // {x, y, z} pivots hold it as z.
        auto power = finite_member(p, "curvature");
        if (!power) power = finite_member(p, "z");
        // Every skip comes before the first push, so the six arrays keep the same length and index
        // k means the same point in each; size() looks at x alone.
        if (!power) continue;
        a.radius.push_back(r);
        a.theta.push_back(t);
        a.x.push_back(x);
        a.y.push_back(y);
        a.curvature.push_back(*power);
        a.elevation.push_back(finite_member(p, "elevation").value_or(0.0));
    }
    return a;
}

Json DifferentialCalculator::keratometry_in_dioptres(const Json& keratometry)
{
    // Works on a copy, so the pivot's own header keeps its values. Anything but a map gives an
    // empty one.
    Json out = keratometry.is_object() ? keratometry : Json::object();
    for (const char* key : {"k_flat", "k_steep"}) {
        // A radius of 7.5 mm becomes 337.5 / 7.5 = 45 D, while 43 is taken as dioptres already and
        // stays. Zero and negative values are left alone, which also rules out a division by zero.
        const auto v = finite_member(out, key);
        // Pivot headers keep K as radii in mm; corneal powers lie far above 20 D.
        if (v && *v > 0 && *v < 20) out[key] = 337.5 / *v;
    }
    return out;
}

CommonGrid DifferentialCalculator::_create_common_grid(const PointArrays& baseline_array,
                                                       const PointArrays& followup_array, int resolution)
{
    // With an empty set the bounds and the reach below would have nothing to measure.
    if (baseline_array.size() == 0 || followup_array.size() == 0)
        throw DifferentialError(QStringLiteral("Grille commune impossible : jeu de points vide"));
    if (resolution < 2) throw DifferentialError(QStringLiteral("Résolution de grille invalide : %1").arg(resolution));

    double xmin = INFINITY, xmax = -INFINITY, ymin = INFINITY, ymax = -INFINITY;
    // Does two jobs: it widens the box shared by both sets through the captured bounds and returns
    // the reach of its own set. Both calls must therefore be made before the bounds are used.
    auto reach = [&](const PointArrays& a) {
        double r = 0;
        for (size_t k = 0; k < a.size(); ++k) {
            xmin = std::min(xmin, a.x[k]);
            xmax = std::max(xmax, a.x[k]);
            ymin = std::min(ymin, a.y[k]);
            ymax = std::max(ymax, a.y[k]);
            r = std::max(r, std::sqrt(a.x[k] * a.x[k] + a.y[k] * a.y[k]));
        }
        return r;
    };
    const double r_base = reach(baseline_array);
    const double r_follow = reach(followup_array);
    // Infinite coordinates show up in the bounds; so does an axis on which no point had a number,
    // since its bounds then keep their starting infinities.
    if (!std::isfinite(xmin) || !std::isfinite(xmax) || !std::isfinite(ymin) || !std::isfinite(ymax))
        throw DifferentialError(QStringLiteral("Grille commune impossible : coordonnées non finies"));

    CommonGrid g;
    g.resolution = resolution;
    // The axes cover the box around both sets together, so part of the grid can lie where only one
    // examination has data; the disc and the NaN cells sort that out later.
    g.xs = numeric::linspace(xmin, xmax, resolution);
    g.ys = numeric::linspace(ymin, ymax, resolution);
    g.x = numeric::Grid(resolution, resolution);
    g.y = numeric::Grid(resolution, resolution);
    // The smaller reach sets the disc: a baseline out to 4 and a follow-up out to 3 are compared
    // within 3. The distance is taken from the origin, not from the centre of the points.
    g.analysis_radius = std::min(r_base, r_follow);
    // The cast makes the product a size_t, so it cannot overflow int.
    g.mask.assign(static_cast<size_t>(resolution) * resolution, false);
    for (int i = 0; i < resolution; ++i)
        for (int j = 0; j < resolution; ++j) {
            g.x.at(i, j) = g.xs[static_cast<size_t>(j)];
            g.y.at(i, j) = g.ys[static_cast<size_t>(i)];
            // sqrt of the sum, as the analysis radius was measured, so a cell
            // exactly on the edge is kept
            const double d = std::sqrt(g.xs[static_cast<size_t>(j)] * g.xs[static_cast<size_t>(j)] +
                                       g.ys[static_cast<size_t>(i)] * g.ys[static_cast<size_t>(i)]);
            // The index is row-major and must match the one in CommonGrid::in_mask.
            g.mask[static_cast<size_t>(i) * resolution + j] = d <= g.analysis_radius;
        }
    return g;
}

GridValues DifferentialCalculator::_interpolate_to_grid(const PointArrays& array_data, const CommonGrid& common_grid)
{
    GridValues out;
    QString error;
    // Curvature and elevation are interpolated from the same positions, so a cell outside the hull
    // is undefined in both.
    auto curvature = numeric::interpolate_on_grid(array_data.x, array_data.y, array_data.curvature, common_grid.xs,
                                                  common_grid.ys, numeric::Interpolation::Cubic, &error);
    if (!curvature) throw DifferentialError(QStringLiteral("Interpolation impossible : ") + error);
    auto elevation = numeric::interpolate_on_grid(array_data.x, array_data.y, array_data.elevation, common_grid.xs,
                                                  common_grid.ys, numeric::Interpolation::Cubic, &error);
    if (!elevation) throw DifferentialError(QStringLiteral("Interpolation impossible : ") + error);
    out.curvature = std::move(*curvature);
    out.elevation = std::move(*elevation);
    const int n = common_grid.resolution;
    // The hull of a set can reach past the disc, so values out there are blanked. NaN then carries
    // through the subtraction and marks the cell as not comparable.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (!common_grid.in_mask(i, j)) {
                out.curvature.at(i, j) = numeric::nan_value();
                out.elevation.at(i, j) = numeric::nan_value();
            }
    return out;
}

Json DifferentialCalculator::calculate_differential(const Json& baseline_data, const Json& followup_data) const
{
    const Json& baseline_points = points_of(baseline_data);
    const Json& followup_points = points_of(followup_data);
    // Decided on the raw array, not on usable points: a baseline whose points are all unreadable
    // does not switch to the follow-up-only form but fails further down as having too few points.
    if (baseline_points.empty() && !followup_points.empty())
        return _create_followup_only_analysis(baseline_data, followup_data);
    // Reached also when both sides are empty, and the follow-up is then the one reported.
    if (followup_points.empty())
        throw NotComparableError(ComparisonFailure::FollowupTooFewPoints,
                                 QStringLiteral("Données de points manquantes dans le fichier followup"));

    const PointArrays base = _points_to_array(baseline_points);
    const PointArrays follow = _points_to_array(followup_points);
    // Only builds the exception; the callers throw it. The detail text is filled in last, so a
    // percent sign inside it is not taken for a placeholder.
    const auto too_few = [](ComparisonFailure reason, const char* side, size_t n, const QString& why) {
        return NotComparableError(
            reason, QStringLiteral("Topographie %1 inexploitable : %2 point(s) utilisable(s), au moins %3 non alignés "
                                   "nécessaires%4")
                        .arg(QString::fromUtf8(side))
                        .arg(n)
                        .arg(kMinimumPoints)
                        .arg(why.isEmpty() ? QString() : QStringLiteral(" (") + why + QStringLiteral(")")));
    };
    // Checked before the grid is built, so a useless set is reported under its own side's reason.
    if (base.size() < kMinimumPoints || !spans_area(base))
        throw too_few(ComparisonFailure::BaselineTooFewPoints, "de base", base.size(), QString());
    if (follow.size() < kMinimumPoints || !spans_area(follow))
        throw too_few(ComparisonFailure::FollowupTooFewPoints, "de suivi", follow.size(), QString());
    const CommonGrid grid = _create_common_grid(base, follow, 100);
    GridValues b, f;
    // Each side has its own try block so that a failed triangulation is blamed on the right
    // examination. The grid is built outside them, and its errors stay plain DifferentialErrors.
    try {
        b = _interpolate_to_grid(base, grid);
    } catch (const DifferentialError& e) {
        throw too_few(ComparisonFailure::BaselineTooFewPoints, "de base", base.size(), e.message());
    }
    try {
        f = _interpolate_to_grid(follow, grid);
    } catch (const DifferentialError& e) {
        throw too_few(ComparisonFailure::FollowupTooFewPoints, "de suivi", follow.size(), e.message());
    }

    numeric::Grid curvature_diff(grid.resolution, grid.resolution);
    numeric::Grid elevation_diff(grid.resolution, grid.resolution);
    // All four value grids have the same shape, so one flat index addresses the same cell in each.
    // The sign is follow-up minus baseline: 43 D before and 44.5 D after gives +1.5. A NaN on
    // either side leaves NaN.
    for (size_t k = 0; k < curvature_diff.values.size(); ++k) {
        curvature_diff.values[k] = f.curvature.values[k] - b.curvature.values[k];
        elevation_diff.values[k] = f.elevation.values[k] - b.elevation.values[k];
    }
    return _create_differential_pivot(baseline_data, followup_data, curvature_diff, elevation_diff, grid);
}

Json DifferentialCalculator::_create_differential_pivot(const Json& baseline_data, const Json& followup_data,
                                                        const numeric::Grid& curvature_diff,
                                                        const numeric::Grid& elevation_diff,
                                                        const CommonGrid& common_grid) const
{
    Json points = Json::array();
    // Filled in step with the points, so the moments cover exactly the cells that are written out.
    std::vector<double> dc, de;
    const int n = common_grid.resolution;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double c = curvature_diff.at(i, j);
            const double e = elevation_diff.at(i, j);
            // Both sides interpolate on the same triangulation, so the two
            // changes are defined together; a cell missing either is left out.
            if (!common_grid.in_mask(i, j) || !std::isfinite(c) || !std::isfinite(e)) continue;
            const double x = common_grid.xs[static_cast<size_t>(j)];
            const double y = common_grid.ys[static_cast<size_t>(i)];
            double theta = std::atan2(y, x);
            // Moves the angle from atan2's range into 0 to 2 pi: -pi/2 becomes 3 pi/2.
            if (theta < 0) theta += 2 * kPi;
            Json p = Json::object();
            p["x"] = x;
            p["y"] = y;
            p["radius"] = std::sqrt(x * x + y * y);
            p["theta"] = theta;
            p["curvature_change"] = c;
            p["elevation_change"] = e;
            // Cells left out make the list irregular, so each point records its row and column and
            // can be put back on the grid.
            p["grid_i"] = i;
            p["grid_j"] = j;
            points.push_back(std::move(p));
            dc.push_back(c);
            de.push_back(e);
        }
    // Must come before the moments, which cannot take an empty list. It is reached when no cell
    // inside the disc has a value from both sides.
    if (points.empty())
        throw NotComparableError(
            ComparisonFailure::NoCommonArea,
            QStringLiteral("Aucune zone commune entre les topographies de base et de suivi dans le disque d'analyse"));

    // Patient, eye and device are taken from the baseline; the follow-up contributes only its
    // examination date.
    const Json& bmeta = object_or_empty(member(baseline_data, "metadata"));
    const Json& fmeta = object_or_empty(member(followup_data, "metadata"));
    const Json* device = member(bmeta, "device");
    // A device stored as plain text has no members, so its name comes out as the empty text.
    const Json* device_name = device ? member(*device, "name") : nullptr;
    const Json* patient = member(bmeta, "patient");

    const Moments mc = moments(dc);
    const Moments me = moments(de);

    Json out = Json::object();
    Json meta = Json::object();
    meta["type"] = "differential";
    meta["baseline_date"] = value_or(member(bmeta, "exam_date"), "");
    meta["followup_date"] = value_or(member(fmeta, "exam_date"), "");
    meta["generated_date"] = standard_pivot::iso_now().toStdString();
    meta["patient"] = patient && patient->is_object() ? *patient : Json::object();
    meta["eye"] = value_or(member(bmeta, "eye"), "");
    meta["topograph_type"] = value_or(device_name, "");
    meta["version"] = "1.0";
    out["metadata"] = std::move(meta);

    // These figures summarise the two change maps; they are not changes of K values. The mean,
    // deviation and extremes appear again under "statistics".
    Json k = Json::object();
    k["curvature_change_max"] = mc.max;
    k["curvature_change_min"] = mc.min;
    k["curvature_change_mean"] = mc.mean;
    k["curvature_change_std"] = mc.std;
    k["elevation_change_max"] = me.max;
    k["elevation_change_min"] = me.min;
    k["elevation_change_mean"] = me.mean;
    k["elevation_change_std"] = me.std;
    out["differential_keratometry"] = std::move(k);
    // Computed before the points are moved into the result on the next line; in the other order it
    // would read an emptied value.
    Json stats = _calculate_differential_stats(points);
    out["points"] = std::move(points);
    out["statistics"] = std::move(stats);
    return out;
}

Json DifferentialCalculator::_calculate_differential_stats(const Json& differential_points)
{
    std::vector<double> dc, de;
    for (const Json& p : differential_points) {
        // A point lacking a change counts as 0 rather than being dropped, so total_points equals
        // the number of points passed in.
        dc.push_back(number_or_zero(p, "curvature_change"));
        de.push_back(number_or_zero(p, "elevation_change"));
    }
    Json s = Json::object();
    // An empty list gives a map without any keys, not zeros, so readers must not expect
    // total_points to be there.
    if (dc.empty()) return s;
    const Moments mc = moments(dc);
    const Moments me = moments(de);
    s["curvature_change_mean"] = mc.mean;
    s["curvature_change_std"] = mc.std;
    s["curvature_change_max"] = mc.max;
    s["curvature_change_min"] = mc.min;
    s["curvature_change_range"] = mc.max - mc.min;
    s["elevation_change_mean"] = me.mean;
    s["elevation_change_std"] = me.std;
    s["elevation_change_max"] = me.max;
    s["elevation_change_min"] = me.min;
    s["elevation_change_range"] = me.max - me.min;
    s["total_points"] = static_cast<int64_t>(dc.size());
    return s;
}

Json DifferentialCalculator::_calculate_keratometry_changes(const Json& baseline_keratometry,
                                                            const Json& followup_keratometry)
{
    Json changes = Json::object();
    for (const char* key : {"k_flat", "k_steep", "axe_flat", "axe_steep", "exc_f", "exc_s"}) {
        const Json* b = member(baseline_keratometry, key);
        const Json* f = member(followup_keratometry, key);
        // A parameter is compared only when both sides have it as a number. Each parameter thus
        // adds all three of its keys or none, and an empty result means nothing could be compared.
        if (!b || !f || !b->is_number() || !f->is_number()) continue;
        const double bv = b->get<double>();
        const double fv = f->get<double>();
        if (!std::isfinite(bv) || !std::isfinite(fv)) continue;
        const std::string k(key);
        // Follow-up minus baseline, as on the maps: k_flat going from 43.0 to 44.5 gives +1.5. The
        // two blocks must already be in the same unit, which the caller sees to.
        changes[k + "_change"] = fv - bv;
        changes[k + "_baseline"] = *b;
        changes[k + "_followup"] = *f;
    }
    return changes;
}

Json DifferentialCalculator::_create_virtual_differential(const Json& followup_points, const Json& baseline_keratometry)
{
    // Any exception in here ends as an empty map, so a model that cannot be formed does not stop
    // the rest of the follow-up-only analysis.
    try {
        // An entirely empty keratometry block gives no model, whereas a partly filled one is
        // completed with the defaults below.
        if (!baseline_keratometry.is_object() || baseline_keratometry.empty() || !followup_points.is_array() ||
            followup_points.empty())
            return Json::object();
        const double k_steep = model_k(baseline_keratometry, "k_steep", 43.0);
        const double k_flat = model_k(baseline_keratometry, "k_flat", 43.0);
        // The axis is stored in degrees and the points' theta is in radians, so it is converted
        // once here.
        const double axis = model_k(baseline_keratometry, "axe_steep", 90.0) * kPi / 180.0;

        Json differences = Json::array();
        std::vector<double> diffs;
        for (const Json& p : followup_points) {
            // A point lacking either polar member is passed over, but one that has them with a
            // non-numeric value, null included, throws and drops the whole model.
            if (!p.is_object() || !p.contains("radius") || !p.contains("theta")) continue;
            const Json& rj = p["radius"];
            const Json& tj = p["theta"];
            if (!rj.is_number() || !tj.is_number())
                throw DifferentialError(QStringLiteral("point de suivi sans rayon ou angle numérique"));
            const double r = rj.get<double>();
            const double t = tj.get<double>();
            const Json* cj = member(p, "curvature");
            if (cj && !cj->is_number()) throw DifferentialError(QStringLiteral("courbure non numérique"));
            const double curvature = cj ? cj->get<double>() : 0.0;
            // Weighs the two powers by the squared cosine of the angle to the steep axis. With 45
            // D steep at 90 degrees and 43 D flat, a point at 90 degrees gets 45, at 0 degrees 43
            // and at 45 degrees 44. Squaring makes opposite half-meridians equal, and the distance
            // from the centre plays no part.
            const double c = std::cos(t - axis);
            const double w = c * c;
            const double modelled = k_steep * w + k_flat * (1 - w);
            const double diff = curvature - modelled;
            // One non-finite value would spoil the mean and deviation of all the others.
            if (!std::isfinite(diff)) throw DifferentialError(QStringLiteral("différence non finie"));
            Json d = Json::object();
            d["x"] = r * std::cos(t);
            d["y"] = r * std::sin(t);
            d["baseline_curvature"] = modelled;
            d["followup_curvature"] = curvature;
            d["curvature_difference"] = diff;
            differences.push_back(std::move(d));
            diffs.push_back(diff);
        }
        // Every point may have been passed over, and the moments need at least one value.
        if (diffs.empty()) return Json::object();
        const Moments m = moments(diffs);
        Json stats = Json::object();
        stats["curvature_change_mean"] = m.mean;
        stats["curvature_change_std"] = m.std;
        stats["curvature_change_min"] = m.min;
        stats["curvature_change_max"] = m.max;
        stats["points_analyzed"] = static_cast<int64_t>(diffs.size());
        // Records the powers the model really used, so a default of 43 shows here when the
        // baseline lacked the value.
        stats["baseline_k_steep"] = k_steep;
        stats["baseline_k_flat"] = k_flat;
        Json out = Json::object();
        out["differences"] = std::move(differences);
        out["statistics"] = std::move(stats);
        out["method"] = "virtual_baseline_from_keratometry";
        return out;
    } catch (const std::exception& e) {
        std::cout << (QStringLiteral("⚠️ Différentiel virtuel impossible : ") + QString::fromUtf8(e.what()))
                         .toStdString()
                  << std::endl;
        return Json::object();
    }
}

Json DifferentialCalculator::_create_followup_only_analysis(const Json& baseline_data,
                                                            const Json& followup_data) const
{
    // Both blocks in dioptres, as the model and the figures read them.
    const Json base_k = keratometry_in_dioptres(keratometry_of(baseline_data));
    // Converting both blocks first lets files in different units be compared: a baseline of 7.5 mm
    // and a follow-up of 44 D become 45 and 44, a change of -1.
    const Json follow_k = keratometry_in_dioptres(keratometry_of(followup_data));
    const Json& followup_points = points_of(followup_data);
    // With either block empty there is nothing to compare, and the changes stay an empty map.
    Json changes = !base_k.empty() && !follow_k.empty() ? _calculate_keratometry_changes(base_k, follow_k)
                                                         : Json::object();
    Json virtual_diff = _create_virtual_differential(followup_points, base_k);
    const Json* header = member(followup_data, "header");
    const Json* patient = header ? member(*header, "patient") : nullptr;

    Json out = Json::object();
    Json h = Json::object();
    h["analysis_type"] = "followup_only";
    h["baseline_keratometry"] = base_k;
    h["followup_keratometry"] = follow_k;
    h["keratometry_changes"] = changes;
    h["patient"] = patient && patient->is_object() ? *patient : Json::object();
    h["timestamp"] = standard_pivot::iso_now().toStdString();
    out["header"] = std::move(h);
    // The follow-up points are copied as they came, including those the model passed over.
    out["topography_data"] = followup_points;
    // The statistics and the two availability flags are read before the model's map is moved into
    // the result; afterwards it could no longer be relied on.
    Json stats = virtual_diff.contains("statistics") ? virtual_diff["statistics"] : Json::object();
    const bool virtual_available = !virtual_diff.empty();
    const bool changes_available = !changes.empty();
    out["virtual_differential"] = std::move(virtual_diff);
    out["statistics"] = std::move(stats);
    Json summary = Json::object();
    summary["analysis_mode"] = "followup_only_with_virtual_diff";
    // A constant, because calculate_differential takes this route only when the baseline has no
    // points.
    summary["has_baseline_points"] = false;
    summary["has_followup_points"] = !followup_points.empty();
    // Readers should go by these two flags, since either part can be empty while the analysis
    // itself is still returned.
    summary["keratometry_comparison_available"] = changes_available;
    summary["virtual_differential_available"] = virtual_available;
    out["summary"] = std::move(summary);
    return out;
}

}  // namespace differential_topography_core
