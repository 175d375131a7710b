/*
 * Walks a TMS-4 export folder on the console and turns the points it reads into the figures and
 * texts shown for each eye. The console run finds the index, takes each eye through file lookup,
 * reading, cropping and point building, and collects in a ViewerRun those that gave points. Colour
 * limits, power map, radial profile and table are then computed from that run's eyes, and power_at
 * looks values up in a finished map. Functions share no state beyond their arguments. The
 * keratometry, eccentricity, colour, map, profile and min/max/mean computations all filter through
 * in_band, so a change to that band moves them together.
 */
#include "topographes/tms4_viewer_analysis.h"

#include "utils/number_format.h"
#include "utils/numeric/filters.h"
#include "utils/numeric/grid.h"
#include "utils/numeric/scattered.h"
#include "utils/numeric/stats.h"
#include "utils/progress_lines.h"

#include <Eigen/Dense>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>

namespace tms4_pivot {

namespace {

using progress_lines::say;

// Both ends are excluded, and so are NaN and the zeros that the ROC filter puts in place of
// rejected values.
bool in_band(double v) { return v > 30 && v < 60; }

// The width is that of the first row, so the text is right only for a rectangular matrix.
QString shape_text(const Matrix& m)
{
    // An empty matrix has no first row to measure; front() on it would be undefined.
    if (m.empty()) return QStringLiteral("(0,)");
    return QStringLiteral("(%1, %2)").arg(m.size()).arg(m.front().size());
}

// Gives nothing for a record that is not an object and for a key that is absent, null or text, so
// callers can drop the row or line instead of handling an exception. Integers are accepted and
// widened to double.
std::optional<double> record_number(const json_file::Json& record, const char* key)
{
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

QString axis_text(int axis) { return QString::number(axis) + QStringLiteral("°"); }

}  // namespace

// Scans straight lines through the matrix centre and keeps the directions with the highest and
// lowest mean power. All distances are counted in cells, with the same cell size for rows and
// columns.
std::optional<CentralKeratometry> calculate_central_keratometry(const Matrix& roc_matrix, double zone_diameter_mm)
{
    if (roc_matrix.empty() || roc_matrix.front().empty()) return std::nullopt;
    const int rows = static_cast<int>(roc_matrix.size());
    const int cols = static_cast<int>(roc_matrix.front().size());
    // The loops below index every row up to cols, so a ragged matrix has to be turned away first.
    for (const auto& row : roc_matrix)
        if (static_cast<int>(row.size()) != cols) return std::nullopt;
    const int cr = rows / 2, cc = cols / 2;
    // Half the zone in cells, truncated: 34 columns and a 3 mm zone give 1.5 * 34 / 10 = 5.1,
    // hence 5. With 13 columns the radius is 1, which covers only five cells and ends in the
    // refusal below.
    const int radius = static_cast<int>(zone_diameter_mm / 2 * cols / 10.0);

    // Counts usable cells over the whole disc before any direction is tried, so that a nearly
    // empty centre does not yield a K from a handful of values.
    int in_zone = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const double d = std::hypot(r - cr, c - cc);
            if (d <= radius && in_band(roc_matrix[r][c])) ++in_zone;
        }
    if (in_zone < 10) return std::nullopt;

    std::optional<double> best_hi, best_lo;
    int dir_hi = 0, dir_lo = 0;
    // Each direction is sampled on both sides of the centre, so deg and deg + 180 describe the
    // same diameter; the axes are folded to 0..179 at the end.
    for (int deg = 0; deg < 360; deg += 2) {
        const double a = deg * M_PI / 180.0;
        double sum = 0;
        int n = 0;
        for (int t = -radius; t <= radius; ++t) {
            // The cast truncates, so neighbouring steps of t can land on the same cell, which then
            // counts more than once in the mean.
            const int r = static_cast<int>(cr + t * std::sin(a));
            const int c = static_cast<int>(cc + t * std::cos(a));
            // A diameter may leave a matrix with few rows; those samples are skipped and the mean
            // rests on the ones left.
            if (r < 0 || r >= rows || c < 0 || c >= cols) continue;
            const double v = roc_matrix[r][c];
            if (!in_band(v)) continue;
            sum += v;
            ++n;
        }
        // A direction without a usable sample takes no part, which also keeps the division below
        // from being 0 / 0.
        if (n == 0) continue;
        const double mean = sum / n;
        // The strict comparisons keep the first direction on a tie. A perfectly uniform centre
        // therefore gives equal K values, both axes 0 and no astigmatism.
        if (!best_hi || mean > *best_hi) best_hi = mean, dir_hi = deg;
        if (!best_lo || mean < *best_lo) best_lo = mean, dir_lo = deg;
    }
    if (!best_hi) return std::nullopt;
    CentralKeratometry k;
    k.k1 = number_format::round_to_decimals(*best_hi, 2);
    k.k2 = number_format::round_to_decimals(*best_lo, 2);
    // A best direction of 270 is reported as axis 90.
    k.axis1 = dir_hi % 180;
    k.axis2 = dir_lo % 180;
    // Taken from the unrounded means, so it can differ by 0.01 from k1 - k2: means of 44.006 and
    // 42.994 give 44.01, 42.99 and 1.01.
    k.astig = number_format::round_to_decimals(*best_hi - *best_lo, 2);
    return k;
}

// Fits power = c0 * r² + c1 * r + c2 by least squares and derives the result from the ratio of the
// curvature term to the central power.
std::optional<double> estimate_eccentricity(const std::vector<double>& rays, const std::vector<double>& vals,
                                            double max_radius_mm)
{
    std::vector<double> r, p;
    // Pairs are formed up to the shorter array, so a surplus in either one is ignored.
    for (size_t i = 0; i < std::min(rays.size(), vals.size()); ++i)
        if (rays[i] <= max_radius_mm && in_band(vals[i])) r.push_back(rays[i]), p.push_back(vals[i]);
    if (r.size() < 10) return std::nullopt;
    Eigen::MatrixXd a(static_cast<Eigen::Index>(r.size()), 3);
    Eigen::VectorXd b(static_cast<Eigen::Index>(r.size()));
    for (size_t i = 0; i < r.size(); ++i) {
        const auto k = static_cast<Eigen::Index>(i);
        // The column order fixes the meaning of the solution: c(0) belongs to r², c(1) to r and
        // c(2) to the constant.
        a(k, 0) = r[i] * r[i];
        a(k, 1) = r[i];
        a(k, 2) = 1;
        b(k) = p[i];
    }
    // Column pivoting lets the solver cope with dependent columns, as when all points share one
    // radius.
    const Eigen::VectorXd c = a.colPivHouseholderQr().solve(b);
    if (!c.allFinite()) return std::nullopt;
    // The signs are dropped before the root, so a power rising or falling outwards gives the same
    // value. The small addend prevents division by zero, and 0.99 is the ceiling. For c(0) = -0.44
    // and c(2) = 44 the result is about 0.1.
    const double e = std::min(std::sqrt(std::abs(c(0)) / (std::abs(c(2)) + 0.000001)), 0.99);
    if (!std::isfinite(e)) return std::nullopt;
    return number_format::round_to_decimals(e, 2);
}

// The pointer refers into the eyes vector and holds only while the run exists and that vector is
// not changed. The code must match exactly, letter case included.
const ViewerEye* ViewerRun::eye(const QString& code) const
{
    for (const auto& e : eyes)
        if (e.eye == code) return &e;
    return nullptr;
}

// Handles one eye after the other. Trouble with the index ends the run, while trouble with one eye
// only leaves that eye out. The three functions in readers must be set, since calling an empty
// std::function throws.
std::optional<ViewerRun> run_export_console(const QString& folder, const ConsoleReaders& readers)
{
    const QDir dir(folder);
    QStringList xrefs;
    // The name is compared in lower case, so on a case-sensitive file system XREF.dat and xref.dat
    // count as two files and stop the run. A missing folder lists nothing and stops it with the
    // same message.
    for (const QString& name : dir.entryList(QDir::Files))
        if (name.toLower() == QLatin1String("xref.dat")) xrefs << name;
    if (xrefs.size() != 1) {
        say(QStringLiteral("Erreur : il doit y avoir un unique fichier XREF.dat dans le dossier !"));
        return std::nullopt;
    }
    say(QStringLiteral("Lecture du fichier XREF : ") + xrefs.front());
    XrefParseResult parsed;
    try {
        parsed = readers.parse_xref(dir.filePath(xrefs.front()));
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    if (parsed.eyes.empty()) {
        say(QStringLiteral("Aucun œil (OD/OS) trouvé dans le XREF !"));
        return std::nullopt;
    }
    QStringList codes;
    for (const auto& [eye, id] : parsed.eyes) codes << eye;
    say(QStringLiteral("Yeux trouvés : ") + codes.join(QStringLiteral(", ")));

    ViewerRun run;
    // Copied before the loop, because the pivots written inside it take their patient data from
    // run.infos.
    run.infos = parsed.infos;
    for (const auto& [eye, id] : parsed.eyes) {
        say(QString());
        say(QStringLiteral("Traitement de %1 (fichier %2)...").arg(eye, id));
        // The try block sits inside the loop so that an unreadable matrix or a failed pivot write
        // does not cost the remaining eyes.
        try {
            const auto rad_path = find_matrix_file(folder, QStringLiteral("RAD"), id, true);
            if (!rad_path) {
                say(QStringLiteral("  ⚠ Fichier RAD manquant pour ") + eye);
                continue;
            }
            const auto roc_path = find_matrix_file(folder, QStringLiteral("ROC"), id, true);
            if (!roc_path) {
                say(QStringLiteral("  ⚠ Fichier ROC manquant pour ") + eye);
                continue;
            }
            const Matrix rad = readers.read_matrix(*rad_path);
            const Matrix roc = readers.read_matrix(*roc_path);
            // Printed before cropping, so a difference between the two files stays visible in the
            // output.
            say(QStringLiteral("  RAD: %1, ROC: %2").arg(shape_text(rad), shape_text(roc)));
            // tms4_points_from_matrices throws on different shapes, so both matrices must be cut
            // to their common part first.
            const auto [rad_c, roc_c] = crop_to_common_shape(rad, roc);
            Tms4PointSet points = tms4_points_from_matrices(rad_c, roc_c);
            // Past this check there is at least one point, which the minimum, maximum and mean
            // below depend on.
            if (points.empty()) {
                say(QStringLiteral("  ⚠ Aucune donnée valide pour ") + eye);
                continue;
            }
            const auto [lo, hi] = std::minmax_element(points.vals.begin(), points.vals.end());
            double sum = 0;
            for (double v : points.vals) sum += v;
            say(QStringLiteral("  ✓ %1 chargé : %2 points valides").arg(eye).arg(points.size()));
            say(QStringLiteral("  Dioptries : min=%1D, max=%2D, moy=%3D")
                    .arg(number_format::fixed(*lo), number_format::fixed(*hi),
                         number_format::fixed(sum / points.size())));
            // Computed on the cropped ROC, whereas the run keeps the uncropped one. When RAD is
            // the smaller matrix, the centre and radius in analysis_table can differ from those
            // used here.
            if (const auto k = readers.central_keratometry(roc_c)) {
                say(QStringLiteral("  Kératométrie centrale (3mm) :"));
                say(QStringLiteral("    K1=%1D, K2=%2D, Astig=%3D")
                        .arg(number_format::fixed((*k)[0]), number_format::fixed((*k)[1]),
                             number_format::fixed((*k)[2])));
            }
            const auto rec = run.infos.find(eye);
            // An eye without a record gets an empty object, so the lookups below simply find
            // nothing.
            const json_file::Json record = rec != run.infos.end() ? rec->second : json_file::Json::object();
            const auto es = record_number(record, "Es");
            // An Es of zero counts as no value and suppresses the line, Em included. A missing Em
            // alone is shown as N/A.
            if (es && *es != 0) {
                const auto em = record_number(record, "Em");
                say(QStringLiteral("  Excentricité (XREF) : Es=%1%2, Em=%3%4")
                        .arg(number_format::shortest(*es), readers.steep_suffix,
                             em ? number_format::shortest(*em) : QStringLiteral("N/A"), readers.flat_suffix));
            }
            // Must come before the push below, which moves the points away. If the write throws,
            // the eye is not added to the run either.
            if (readers.write_pivots)
                export_to_pivot_json(eye, points.angles, points.rays, points.vals, run.infos,
                                     dir.filePath(QStringLiteral("pivot_") + eye.toLower() + QStringLiteral(".json")));
            // The uncropped ROC is stored on purpose; points is emptied by the move and must not
            // be used after this.
            run.eyes.push_back({eye, std::move(points), roc});
        } catch (const std::exception& e) {
            say(QStringLiteral("  ❌ Erreur lors du traitement de %1: %2").arg(eye, QString::fromUtf8(e.what())));
        }
    }
    if (run.eyes.empty()) {
        say(QString());
        say(QStringLiteral("Aucune donnée topographique valide à afficher."));
        return std::nullopt;
    }
    // A run without pivots ends here, before pivot.json and the announcement of the figure.
    if (!readers.write_pivots) return run;
    const ViewerEye& first = run.eyes.front();
    // A failure here is only reported: the eyes are already loaded, so the run is still returned.
    try {
        export_to_pivot_json(first.eye, first.points.angles, first.points.rays, first.points.vals, run.infos,
                             dir.filePath(QStringLiteral("pivot.json")));
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ ") + QString::fromUtf8(e.what()));
    }
    say(QString());
    say(QStringLiteral("Génération des graphiques..."));
    return run;
}

// Binds the readers of this module to the shared steps; write_pivots keeps its default of true.
std::optional<ViewerRun> run_viewer_console(const QString& folder)
{
    ConsoleReaders readers;
    readers.parse_xref = [](const QString& path) { return parse_xref(path); };
    readers.read_matrix = [](const QString& path) { return read_tms4_matrix(path); };
    // Reduces the result to the three numbers of the progress line; the axes are dropped here.
    readers.central_keratometry = [](const Matrix& roc) -> std::optional<std::array<double, 3>> {
        const auto k = calculate_central_keratometry(roc);
        if (!k) return std::nullopt;
        return std::array<double, 3>{k->k1, k->k2, k->astig};
    };
    readers.steep_suffix = QStringLiteral(" (steep)");
    readers.flat_suffix = QStringLiteral(" (flat)");
    return run_export_console(folder, readers);
}

// Pools the powers of all eyes, so one colour stands for the same power on each map. Percentiles
// instead of the extremes keep a few outliers from stretching the scale.
std::pair<double, double> shared_colour_limits(const ViewerRun& run)
{
    std::vector<double> all;
    for (const auto& e : run.eyes)
        for (double v : e.points.vals)
            if (in_band(v)) all.push_back(v);
    if (all.empty()) return {38.0, 48.0};
    return {numeric::percentile(all, 2), numeric::percentile(all, 98)};
}

// Converts the polar points to x and y, interpolates them on a rectangular grid, smooths it and
// then cuts it back to a disc.
std::optional<PowerMap> build_power_map(const Tms4PointSet& points, int nodes, double sigma)
{
    std::vector<double> x, y, z;
    double reach = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        if (!in_band(points.vals[i])) continue;
        x.push_back(points.rays[i] * std::cos(points.angles[i]));
        y.push_back(points.rays[i] * std::sin(points.angles[i]));
        z.push_back(points.vals[i]);
        // Follows the kept points only, so a far ring whose powers are all out of band does not
        // widen the disc.
        reach = std::max(reach, std::abs(points.rays[i]));
    }
    if (z.size() <= 10) return std::nullopt;
    const auto [xmin, xmax] = std::minmax_element(x.begin(), x.end());
    const auto [ymin, ymax] = std::minmax_element(y.begin(), y.end());
    PowerMap map;
    map.xs = numeric::linspace(*xmin, *xmax, nodes);
    map.ys = numeric::linspace(*ymin, *ymax, nodes);
    // Columns of the grid run along xs and rows along ys; the loop below and power_at rely on
    // this.
    auto grid = numeric::interpolate_on_grid(x, y, z, map.xs, map.ys, numeric::Interpolation::Cubic);
    if (!grid) return std::nullopt;
    map.grid = numeric::gaussian_filter(*grid, sigma, numeric::EmptyCells::Spread);
    // The mask comes after the smoothing, so nodes outside the disc end up empty whatever the
    // filter left there. With a reach of 4 mm the corner node (4, 4) lies at 5.66 mm and is
    // emptied, while one at (0, 4) stays.
    for (int r = 0; r < map.grid.rows; ++r)
        for (int c = 0; c < map.grid.cols; ++c)
            if (std::hypot(map.xs[c], map.ys[r]) > reach) map.grid.at(r, c) = numeric::nan_value();
    return map;
}

// Reads the nearest node without interpolating. A position outside the box is clamped to its
// border, where it may still find a value.
std::optional<double> power_at(const PowerMap& map, double x, double y)
{
    // Two nodes per axis are the least that define a step, and a NaN position could not be turned
    // into an index.
    if (map.xs.size() < 2 || map.ys.size() < 2 || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    // Relies on evenly spaced nodes. On an axis of 200 nodes from -4 to 4, v = 1 gives 5 / (8 /
    // 199) = 124.4, hence node 124.
    auto nearest = [](const std::vector<double>& axis, double v) {
        const double step = (axis.back() - axis.front()) / (axis.size() - 1);
        // All nodes coincide when the points had no extent along this axis; node 0 then stands for
        // the lot.
        if (!(step > 0)) return 0;
        const double k = std::round((v - axis.front()) / step);
        // Clamped while still a double, because casting a value beyond the range of int is
        // undefined.
        return static_cast<int>(std::clamp(k, 0.0, static_cast<double>(axis.size() - 1)));
    };
    // The row comes first, so y is looked up before x.
    const double v = map.grid.at(nearest(map.ys, y), nearest(map.xs, x));
    if (std::isnan(v)) return std::nullopt;
    return v;
}

// Groups powers by radius in a std::map, whose key order gives the ascending radii.
RadialProfile radial_profile(const Tms4PointSet& points)
{
    std::map<double, std::vector<double>> by_radius;
    for (size_t i = 0; i < points.size(); ++i) {
        // Radii are compared as exact doubles, so rings that differ in the last digit stay
        // separate. The bucket is created even for an out-of-band power, which is why empty ones
        // are skipped below.
        auto& bucket = by_radius[points.rays[i]];
        if (in_band(points.vals[i])) bucket.push_back(points.vals[i]);
    }
    RadialProfile profile;
    for (const auto& [r, powers] : by_radius) {
        if (powers.empty()) continue;
        double sum = 0;
        for (double v : powers) sum += v;
        const double mean = sum / powers.size();
        double ss = 0;
        for (double v : powers) ss += (v - mean) * (v - mean);
        profile.radius.push_back(r);
        profile.mean.push_back(mean);
        // Divides by the count, not the count minus one: 42 and 44 give a mean of 43 and a
        // deviation of 1, and a single value gives 0.
        profile.sd.push_back(std::sqrt(ss / powers.size()));
    }
    return profile;
}

// Builds the rows from three sources: the ROC matrix, the index record and the point set. A value
// that is not available leaves its row out, so callers cannot count on a fixed number or position
// of rows.
std::vector<std::pair<QString, QString>> analysis_table(const ViewerEye& eye, const json_file::Json& record)
{
    using number_format::fixed;
    std::vector<std::pair<QString, QString>> rows;
    const QString d = QStringLiteral(" D");
    // Uses the default 3 mm zone that the labels name; change both together.
    if (const auto k = calculate_central_keratometry(eye.roc)) {
        rows.emplace_back(QStringLiteral("K steep (3mm)"), fixed(k->k1) + QStringLiteral(" D @ ") + axis_text(k->axis1));
        rows.emplace_back(QStringLiteral("K flat (3mm)"), fixed(k->k2) + QStringLiteral(" D @ ") + axis_text(k->axis2));
        rows.emplace_back(QStringLiteral("Astigmatisme (3mm)"), fixed(k->astig) + d);
    }
    if (const auto v = record_number(record, "SimK1")) rows.emplace_back(QStringLiteral("SimK steep (XREF)"), fixed(*v) + d);
    if (const auto v = record_number(record, "SimK2")) rows.emplace_back(QStringLiteral("SimK flat (XREF)"), fixed(*v) + d);
    if (const auto v = record_number(record, "Es")) rows.emplace_back(QStringLiteral("Excentricité steep"), fixed(*v));
    if (const auto v = record_number(record, "Em")) rows.emplace_back(QStringLiteral("Excentricité flat"), fixed(*v));
    // Minimum, maximum and mean cover the in-band powers only, unlike the console line, which
    // takes every valid point.
    std::vector<double> band;
    for (double v : eye.points.vals)
        if (in_band(v)) band.push_back(v);
    if (!band.empty()) {
        double sum = 0;
        for (double v : band) sum += v;
        const auto [lo, hi] = std::minmax_element(band.begin(), band.end());
        rows.emplace_back(QStringLiteral("Puissance min"), fixed(*lo) + d);
        rows.emplace_back(QStringLiteral("Puissance max"), fixed(*hi) + d);
        rows.emplace_back(QStringLiteral("Puissance moy"), fixed(sum / band.size()) + d);
    }
    return rows;
}

// A name that is present but empty is returned as it is; the fallback serves only a missing or
// non-text entry.
QString patient_label(const json_file::Json& record)
{
    if (record.is_object()) {
        const auto it = record.find("Nom");
        if (it != record.end() && it->is_string()) return QString::fromStdString(it->get<std::string>());
    }
    return QStringLiteral("Patient");
}

QString map_title(const QString& eye, const json_file::Json& record)
{
    return eye + QStringLiteral(" - ") + patient_label(record) +
           QStringLiteral("\nCarte de Puissance Cornéenne (cliquez pour mesurer)");
}

// The radius is 337.5 divided by the power, so 45 D reads as 7.5 mm. The power must therefore not
// be zero.
QString click_readout(double x, double y, double power)
{
    using number_format::fixed;
    return QStringLiteral("Position: (%1, %2) mm\nDistance: %3 mm\nPuissance: %4 D\nRayon: %5 mm")
        .arg(fixed(x), fixed(y), fixed(std::hypot(x, y)), fixed(power), fixed(337.5 / power));
}

// Same conversion as in click_readout, but position and power are cut to one decimal to keep the
// line short.
QString hover_title(const QString& eye, const json_file::Json& record, double x, double y, double power)
{
    using number_format::fixed;
    return eye + QStringLiteral(" - ") + patient_label(record) +
           QStringLiteral("\nPosition: (%1, %2) mm | Puissance: %3 D | Rayon: %4 mm")
               .arg(fixed(x, 1), fixed(y, 1), fixed(power, 1), fixed(337.5 / power));
}

namespace {

// The dash covers an empty list, for which minmax_element would return end iterators that must not
// be dereferenced.
QString range_text(const std::vector<double>& v)
{
    if (v.empty()) return QStringLiteral("-");
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return QStringLiteral("[%1, %2]").arg(number_format::fixed(*lo), number_format::fixed(*hi));
}

// Appends row by row, so rows of unequal length are no problem here.
std::vector<double> matrix_values(const Matrix& m)
{
    std::vector<double> out;
    for (const auto& row : m) out.insert(out.end(), row.begin(), row.end());
    return out;
}

}  // namespace

std::optional<QString> test_tms4_thumbnail_generation()
{
    say(QStringLiteral("🧪 Test de génération de miniature TMS4 avec données simulées"));
    try {
        Tms4PointSet points;
        const std::vector<double> radii = numeric::linspace(0.1, 5.0, 34);
        for (int m = 0; m < 256; ++m) {
            const double theta = 2 * M_PI * m / 256;
            for (double r : radii) {
                points.angles.push_back(theta);
                points.rays.push_back(r);
                // Power falls by 10 % from the centre to 5 mm and swings by about 1.5 D with twice
                // the angle. It stays between about 38.2 D (r = 5, 90°) and 45.4 D (r = 0.1, 0°),
                // so all 8704 points lie within the range the thumbnail accepts.
                points.vals.push_back(44 * (1 - 0.1 * r / 5) * (1 + (1.5 / 44) * std::cos(2 * theta)));
            }
        }
        const auto path = generate_topography_thumbnail(QStringLiteral("OD"), points.angles, points.rays,
                                                        points.vals, QSize(200, 200));
        if (!path) {
            say(QStringLiteral("❌ Échec génération miniature"));
            return std::nullopt;
        }
        say(QStringLiteral("✅ Miniature générée avec succès: ") + *path);
        say(QStringLiteral("📏 Taille fichier: %1 bytes").arg(QFileInfo(*path).size()));
        return path;
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur test TMS4: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

// Repeats the path from index to thumbnail for one eye and prints the figures at each stage, so
// the last line printed shows how far it got.
std::optional<QString> debug_tms4_rendering(const QString& xref_path, const QString& eye)
{
    try {
        const XrefParseResult parsed = parse_xref(xref_path);
        const auto id = parsed.file_id(eye);
        if (!id) {
            say(QStringLiteral("❌ Œil %1 non trouvé dans XREF").arg(eye));
            return std::nullopt;
        }
        const QString folder = QFileInfo(xref_path).absolutePath();
        // The lookup is case-sensitive here, unlike in the console run, so a file that the run
        // finds may be reported as missing.
        const auto rad_path = find_matrix_file(folder, QStringLiteral("RAD"), *id, false);
        const auto roc_path = find_matrix_file(folder, QStringLiteral("ROC"), *id, false);
        if (!rad_path || !roc_path) {
            say(QStringLiteral("❌ Fichiers manquants"));
            return std::nullopt;
        }
        const Matrix rad = read_tms4_matrix(*rad_path);
        const Matrix roc = read_tms4_matrix(*roc_path);
        const std::vector<double> rad_values = matrix_values(rad), roc_values = matrix_values(roc);
        say(QStringLiteral("📁 %1 : %2 valeurs, %3 : %4 valeurs")
                .arg(QFileInfo(*rad_path).fileName())
                .arg(rad_values.size())
                .arg(QFileInfo(*roc_path).fileName())
                .arg(roc_values.size()));
        say(QStringLiteral("📐 Formes : RAD %1, ROC %2").arg(shape_text(rad), shape_text(roc)));
        say(QStringLiteral("📊 Valeurs : RAD %1 mm, ROC %2 D").arg(range_text(rad_values), range_text(roc_values)));
        // The matrices go in uncropped, so different shapes throw and end in the catch below; the
        // shapes have been printed by then.
        const Tms4PointSet points = tms4_points_from_matrices(rad, roc);
        // These coordinates serve the printed ranges only; the thumbnail is drawn from the polar
        // values.
        std::vector<double> xs, ys;
        for (size_t i = 0; i < points.size(); ++i) {
            xs.push_back(points.rays[i] * std::cos(points.angles[i]));
            ys.push_back(points.rays[i] * std::sin(points.angles[i]));
        }
        say(QStringLiteral("🔢 Points : %1").arg(points.size()));
        say(QStringLiteral("   angles %1 rad, rayons %2 mm, x %3 mm, y %4 mm")
                .arg(range_text(points.angles), range_text(points.rays), range_text(xs), range_text(ys)));
        const auto path = generate_topography_thumbnail(eye, points.angles, points.rays, points.vals);
        if (!path) {
            say(QStringLiteral("❌ Échec génération image"));
            return std::nullopt;
        }
        say(QStringLiteral("✅ Image générée: ") + *path);
        return path;
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur debug TMS4: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

}  // namespace tms4_pivot
