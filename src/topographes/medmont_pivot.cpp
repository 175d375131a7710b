/*
 * Reads a Medmont exam's text grids, turns them into points with a power, estimates keratometry
 * and builds the exam's standard pivot and thumbnail. In the grids a row is a meridian and a
 * column a ring, so the same indexes in .dst, .hgt and .tgl describe one place on the eye. The two
 * read_ functions parse, convert and fill an EyeExam without publishing it; the process_ functions
 * hand that reading on to be drawn or written. Within a reading the pivot is built while the
 * points are still local, and only then are they moved into the exam.
 */
#include "topographes/medmont_pivot.h"

#include "topographes/eye_from_name.h"
#include "topographes/improved_topography_generator.h"
#include "topographes/jet_colormap.h"
#include "topographes/map_drawing.h"
#include "topographes/reader_io.h"
#include "topographes/reader_publish.h"
#include "topographes/standard_pivot.h"
#include "topographes/thumbnail_file.h"
#include "utils/number_format.h"
#include "utils/numeric/filters.h"
#include "utils/numeric/scattered.h"
#include "utils/numeric/stats.h"
#include "utils/progress_lines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <numeric>

// The standard pivots this reader writes.
namespace standard_pivot {
const PivotDevice PivotDevice::Medmont{"Medmont", "Medmont_Pivot_Corrected", GridKind::Polar, 31, 360, 0, 0, 95,
                                        "", "_Medmont", true, "pivot_medmont_%1.json"};
}  // namespace standard_pivot

namespace medmont_pivot {

namespace {

using standard_pivot::PivotDevice;

using progress_lines::say;
using reader_refusal::Code;
using reader_refusal::reason;

// Builds the reason from its code and values and throws it as MedmontError. Being noreturn, it
// lets a caller use it as a plain guard with no return after it.
template <typename... Values>
[[noreturn]] void fail(Code code, const Values&... values)
{
    throw MedmontError(reason(code, values...));
}

double round_to(double value, int decimals) { return number_format::round_to_decimals(value, decimals); }

// A grid field as a number: decimal, with an exponent, or a "nan"/"inf"
// marker; an overflowing value is infinite. Unreadable measurements keep
// their place in the row, so the three grids stay aligned (the point is then
// filtered out like any unusable one).
std::optional<double> grid_number(const char* begin, const char* end)
{
    // from_chars takes no leading plus, so one is skipped here. "+-5" and "++5" keep theirs and
    // are therefore refused as unreadable.
    const char* p = begin;
    if (p < end && *p == '+' && p + 1 < end && p[1] != '-' && p[1] != '+') ++p;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(p, end, value, std::chars_format::general);
    // The whole field must be a number: "7.8mm" stops at the "m" and yields nothing.
    if (ptr != end) return std::nullopt;
    if (ec == std::errc()) return value;
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    // from_chars leaves value untouched when the number is out of range, so the result is rebuilt
    // from the text. A negative exponent means too small to hold, anything else too large:
    // "1e-400" gives 0, "-1e400" gives minus infinity.
    const bool negative = *p == '-';
    const char* e = std::find_if(p, end, [](char c) { return c == 'e' || c == 'E'; });
    const bool underflow = e != end && e + 1 < end && e[1] == '-';
    if (underflow) return negative ? -0.0 : 0.0;
    return negative ? -INFINITY : INFINITY;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// The meridian's eccentricity over a zone of half-width w meridians, and the
// number of peripheral radii the zone held.
std::pair<std::optional<double>, int> zone_eccentricity(const GridRows& tgl, const GridRows& dst, int centre, int w,
                                                        int n)
{
    // Averages the tangential radii of two rings over the zone: apical up to 1 mm from the centre,
    // peripheral from 3 to 6 mm. Cells between the rings or beyond them count for neither.
    double apical_sum = 0, peripheral_sum = 0;
    int apical = 0, peripheral = 0;
    for (int offset = -w; offset <= w; ++offset) {
        // Wraps round the circle. The second "+ n" is needed because % keeps the sign in C++: with
        // n = 360, centre 2 and offset -5, the first remainder is -3 and the result 357.
        const int m = ((centre + offset) % n + n) % n;
        // n may exceed the rows either grid holds, so a meridian absent from one of them is passed
        // over.
        if (m >= static_cast<int>(tgl.size()) || m >= static_cast<int>(dst.size())) continue;
        const auto& t_row = tgl[m];
        const auto& d_row = dst[m];
        const size_t count = std::min(t_row.size(), d_row.size());
        for (size_t k = 0; k < count; ++k) {
            const double t = t_row[k], d = d_row[k];
            // Written as a negated condition so that a NaN, for which each comparison is false, is
            // skipped too.
            if (!(t > 0 && t < 20 && d > 0)) continue;
            if (d <= 1.0) {
                apical_sum += t;
                ++apical;
            } else if (d >= 3.0 && d <= 6.0) {
                peripheral_sum += t;
                ++peripheral;
            }
        }
    }
    // Two averages of fewer than three values would not be steady enough to compare. The
    // peripheral count is still returned beside the empty result.
    if (apical < 3 || peripheral < 3) return {std::nullopt, peripheral};
    const double ra = apical_sum / apical, rp = peripheral_sum / peripheral;
    // Eccentricity is sqrt(1 - (ra/rp)²): an apical mean of 7.8 mm and a peripheral one of 8.2 mm
    // give about 0.31. It stays 0 when the periphery is no flatter than the apex, where the root
    // would be of zero or a negative number.
    double e = 0.0;
    if (rp > ra) {
        const double square = 1 - (ra / rp) * (ra / rp);
        if (square > 0) e = std::sqrt(square);
    }
    return {e, peripheral};
}

// Tries 5 meridians to each side first, to stay close to the wanted direction, and accepts that
// with at least 10 peripheral radii. Otherwise it widens to 15 to each side. The wide zone
// includes the narrow one, so whenever the narrow zone had a value the wide one has one as well.
std::optional<double> adaptive_eccentricity(const GridRows& tgl, const GridRows& dst, int centre, int n)
{
    const auto narrow = zone_eccentricity(tgl, dst, centre, 5, n);
    if (narrow.first && narrow.second >= 10) return narrow.first;
    return zone_eccentricity(tgl, dst, centre, 15, n).first;
}

// Mean power along 180 directions through the centre; the estimate of the
// steepest and flattest direction.
std::optional<KeratometryEstimate> direction_estimate(const std::vector<double>& x, const std::vector<double>& y,
                                                      const std::vector<double>& z, bool all_when_few,
                                                      bool fixed_eccentricities)
{
    // Arrays of unequal length are read up to the shortest.
    const size_t n = std::min({x.size(), y.size(), z.size()});
    std::vector<size_t> central;
    for (size_t i = 0; i < n; ++i)
        if (std::sqrt(x[i] * x[i] + y[i] * y[i]) <= 1.5) central.push_back(i);
    // With fewer than 10 points within 1.5 mm of the centre, the caller's flag decides: give up,
    // or take each point whatever its distance.
    if (central.size() < 10) {
        if (!all_when_few) return std::nullopt;
        central.resize(n);
        std::iota(central.begin(), central.end(), size_t{0});
    }
    // Half a turn is enough, since a line through the centre covers both of its opposite
    // meridians.
    const std::vector<double> angles = numeric::linspace(0.0, M_PI, 180);
    int best_max = -1, best_min = -1;
    double value_max = 0, value_min = 0;
    for (int j = 0; j < 180; ++j) {
        const double c = std::cos(angles[j]), s = std::sin(angles[j]);
        double sum = 0;
        int count = 0;
        for (size_t i : central) {
            // This is the point's distance from the line through the centre at this angle, so the
            // points averaged lie in a band 0.4 mm wide. At angle 0 the point (1, 0.1) is 0.1 mm
            // away and counts, while (1, 0.3) does not.
            if (std::abs(y[i] * c - x[i] * s) < 0.2) {
                sum += z[i];
                ++count;
            }
        }
        // A direction needs at least four points, or a single odd value could make it the steepest
        // or flattest.
        if (count <= 3) continue;
        const double mean = sum / count;
        // A negative index means nothing has been chosen yet. The strict comparison keeps the
        // first of equal directions.
        if (best_max < 0 || mean > value_max) {
            best_max = j;
            value_max = mean;
        }
        if (best_min < 0 || mean < value_min) {
            best_min = j;
            value_min = mean;
        }
    }
    // The first usable direction sets both indexes, so testing one of them covers the other.
    if (best_max < 0) return std::nullopt;
    const auto axis = [&](int j) {
        // 180 degrees folds back to 0, which is the same line.
        const double degrees = std::fmod(angles[j] * 180.0 / M_PI, 180.0);
        return number_format::round_half_even(degrees);
    };
    KeratometryEstimate k;
    // Power and radius convert through 337.5, so the lowest power is the flattest radius: 43 D
    // gives 7.849 mm. The radii come from the unrounded powers, which keeps the rounding errors
    // from adding up.
    const double r_flat = 337.5 / value_min, r_steep = 337.5 / value_max;
    k.k_flat = round_to(value_min, 2);
    k.k_steep = round_to(value_max, 2);
    k.r_flat = round_to(r_flat, 3);
    k.r_steep = round_to(r_steep, 3);
    k.axis_flat = axis(best_min);
    k.axis_steep = axis(best_max);
    // 0.5 is the default for both. When the eccentricities are not fixed, the steep one is
    // replaced by a value from the two radii: 43 D and 44 D give sqrt(1 - (43/44)²), or 0.21. The
    // flat one keeps 0.5.
    k.exc_flat = 0.5;
    k.exc_steep = 0.5;
    if (!fixed_eccentricities && r_flat > r_steep)
        k.exc_steep = round_to(std::sqrt(1 - (r_steep / r_flat) * (r_steep / r_flat)), 2);
    return k;
}

// Only the last path component is searched, so a dot in a folder's name is never taken for an
// extension. "a.b/scan.01.dst" becomes "a.b/scan.01", and "a.b/scan" comes back unchanged.
QString strip_last_extension(const QString& path)
{
    // Leading dots of a name start no extension (".dst" has none).
    const QString name = QFileInfo(path).fileName();
    int start = 0;
    while (start < name.size() && name[start] == QLatin1Char('.')) ++start;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < start) return path;
    return path.left(path.size() - (name.size() - dot));
}

}  // namespace

// Reads one grid, a row for each line that holds a number. Words are dropped and a line of nothing
// but words leaves no row, so a row's index counts lines of data, not lines of the file. A file
// without numbers gives an empty grid, not an error; a missing, refused or oversized one throws
// MedmontError.
GridRows read_medmont_file(const QString& path)
{
    // A folder fails this test as well as a missing file.
    if (!QFileInfo(path).isFile()) fail(Code::FileNotFound, path);
    QByteArray bytes;
    // The byte reader's refusal is rethrown with the same reason as MedmontError, the type fail()
    // throws, so callers meet one type for both.
    try {
        bytes = reader_io::read_file_bytes(path, kMaxGridFileBytes);
    } catch (const reader_refusal::Refused& e) {
        throw MedmontError(e.reason());
    }

    GridRows rows;
    size_t total = 0;
    std::vector<double> row;
    // p, q and line_end point into bytes, which must stay alive and unchanged until the loop ends.
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    while (p < end) {
        const char* line_end = p;
        while (line_end < end && *line_end != '\n' && *line_end != '\r') ++line_end;
        row.clear();
        const char* q = p;
        while (q < line_end) {
            while (q < line_end && is_space(*q)) ++q;
            const char* field = q;
            while (q < line_end && !is_space(*q)) ++q;
            if (q == field) continue;
            if (const auto value = grid_number(field, q)) {
                // Counted as read, so one line of millions of values stops here.
                if (total + row.size() >= kMaxGridValues) fail(Code::MedmontTooManyValues, kMaxGridValues, path);
                row.push_back(*value);
            }
        }
        // Either '\r' or '\n' ends a line, so "\r\n" yields an extra empty line, and it is dropped
        // here.
        if (!row.empty()) {
            total += row.size();
            rows.push_back(row);
        }
        p = line_end + 1;
    }
    return rows;
}

// Pairs distance and height cell by cell into x and y in mm and a power in dioptres. Gives nothing
// when either grid is empty or no cell is usable, so a returned set holds at least one point.
std::optional<PointSet> medmont_to_cartesian(const GridRows& dst, const GridRows& hgt)
{
    if (dst.empty() || hgt.empty()) return std::nullopt;
    // The angle step comes from the rows of dst alone. If hgt is shorter, the meridians they share
    // keep their true angles: of 360 rows, row 90 still points along +y.
    const double n = static_cast<double>(dst.size());
    PointSet points;
    const size_t meridians = std::min(dst.size(), hgt.size());
    for (size_t i = 0; i < meridians; ++i) {
        const size_t count = std::min(dst[i].size(), hgt[i].size());
        const double theta = 2 * M_PI * static_cast<double>(i) / n;
        for (size_t k = 0; k < count; ++k) {
            const double d = dst[i][k], h = hgt[i][k];
            // Zero marks a cell with nothing to use. A zero height would also divide by zero
            // below.
            if (d == 0 || h == 0) continue;
            const double r = std::abs(d);
            // The radius of the sphere that passes through the apex and falls by h at distance r.
            // For r = 3 and h = 0.6 it is 9.36 / 1.2 = 7.8 mm, and the power 337.5 / 7.8 = 43.27
            // D. The sign of h does not matter.
            const double radius = (r * r + h * h) / (2 * std::abs(h));
            const double power = (1.3375 - 1) * 1000 / radius;
            // The negated form also drops a NaN or infinite distance or height, which grid_number
            // lets through to hold its column.
            if (!(power > 25 && power < 65)) continue;
            points[0].push_back(r * std::cos(theta));
            points[1].push_back(r * std::sin(theta));
            points[2].push_back(power);
        }
    }
    if (points[2].empty()) return std::nullopt;
    return points;
}

// Eccentricities of the flat and steep meridians, in that order and within 0 to 1. A meridian
// without a value borrows the other's, and 0.5 serves when neither has one.
std::pair<double, double> calculate_eccentricity_from_tgl(const GridRows& tgl, const GridRows& dst, int flat_index,
                                                          int steep_index, int n_meridians)
{
    std::optional<double> flat, steep;
    // Without this test a count of zero would reach the modulo in zone_eccentricity.
    if (n_meridians > 0) {
        flat = adaptive_eccentricity(tgl, dst, flat_index, n_meridians);
        steep = adaptive_eccentricity(tgl, dst, steep_index, n_meridians);
    }
    if (!flat && steep) flat = steep;
    if (!steep && flat) steep = flat;
    const double e_flat = std::clamp(flat.value_or(0.5), 0.0, 1.0);
    const double e_steep = std::clamp(steep.value_or(0.5), 0.0, 1.0);
    return {e_flat, e_steep};
}

// Takes the keratometry from measured tangential radii rather than from powers derived from
// heights. Each meridian is averaged within 1.5 mm of the centre; the smallest mean radius is the
// steep one and the largest the flat one.
std::optional<KeratometryEstimate> calculate_simk_from_tgl(const GridRows& tgl, const GridRows& dst, int n_meridians)
{
    if (tgl.empty() || dst.empty() || n_meridians <= 0) return std::nullopt;
    // The index is kept beside the mean because sorting loses the position, which the axis and the
    // eccentricity still need.
    struct Meridian {
        int index;
        double mean;
    };
    std::vector<Meridian> meridians;
    // Rows past n_meridians, or held by only one of the grids, are left out.
    const int present = static_cast<int>(std::min({tgl.size(), dst.size(), static_cast<size_t>(n_meridians)}));
    for (int m = 0; m < present; ++m) {
        const size_t count = std::min(tgl[m].size(), dst[m].size());
        double sum = 0;
        int values = 0;
        for (size_t k = 0; k < count; ++k) {
            const double d = dst[m][k], t = tgl[m][k];
            if (d > 0 && d <= 1.5 && t > 0) {
                sum += t;
                ++values;
            }
        }
        if (values > 0) meridians.push_back({m, sum / values});
    }
    if (meridians.empty()) return std::nullopt;
    // Ties keep meridian order, so the steep pick is the lowest index among equals and the flat
    // pick the highest. With a single meridian both picks are the same.
    std::stable_sort(meridians.begin(), meridians.end(),
                     [](const Meridian& a, const Meridian& b) { return a.mean < b.mean; });
    const Meridian steep = meridians.front();
    const Meridian flat = meridians.back();
    const auto axis = [&](int m) {
        // Opposite meridians share an axis: of 256 meridians, number 200 lies at 281.25 degrees,
        // folds to 101.25 and rounds to 101.
        return number_format::round_half_even(std::fmod(m * 360.0 / n_meridians, 180.0));
    };
    const auto [e_flat, e_steep] = calculate_eccentricity_from_tgl(tgl, dst, flat.index, steep.index, n_meridians);
    KeratometryEstimate k;
    k.r_flat = round_to(flat.mean, 2);
    k.r_steep = round_to(steep.mean, 2);
    // Powers come from the unrounded mean radius, not from r_flat and r_steep above.
    k.k_flat = round_to(337.5 / flat.mean, 2);
    k.k_steep = round_to(337.5 / steep.mean, 2);
    k.axis_flat = axis(flat.index);
    k.axis_steep = axis(steep.index);
    k.exc_flat = round_to(e_flat, 2);
    k.exc_steep = round_to(e_steep, 2);
    return k;
}

// The strict variant: nothing with fewer than 10 central points, and a steep eccentricity worked
// out from the two radii. read_medmont uses it for the displayed record when the tangential grid
// gives none.
std::optional<KeratometryEstimate> calculate_keratometry_from_data(const std::vector<double>& x,
                                                                   const std::vector<double>& y,
                                                                   const std::vector<double>& z)
{
    return direction_estimate(x, y, z, false, false);
}

// The lenient variant, used for the pivot: it falls back on all the points when few are central,
// and reports 0.5 for both eccentricities.
std::optional<KeratometryEstimate> calculate_keratometry_from_data_corrected(const std::vector<double>& x,
                                                                             const std::vector<double>& y,
                                                                             const std::vector<double>& z)
{
    return direction_estimate(x, y, z, true, true);
}

namespace {

// The eye's pivot (points with 25 < power < 65 D, keratometry from the
// corrected estimate or the fallback); the fallback is noted, to be said each
// time the pivot is written.
void build_pivot(reader_publish::EyeExam& exam, const std::vector<double>& x, const std::vector<double>& y,
                 const std::vector<double>& z)
{
    using namespace standard_pivot;
    PivotKeratometry kera;
    if (const auto k = calculate_keratometry_from_data_corrected(x, y, z)) {
        // The pivot's k_flat and k_steep receive the radii in mm, not the estimate's powers of the
        // same name.
        kera.k_flat = k->r_flat;
        kera.k_steep = k->r_steep;
        kera.axe_flat = k->axis_flat;
        kera.axe_steep = k->axis_steep;
        kera.exc_f = k->exc_flat;
        kera.exc_s = k->exc_steep;
    } else {
        exam.pivot_notes.add(QStringLiteral("⚠️ Kératométrie non calculable, valeurs par défaut utilisées"));
        kera = PivotKeratometry::fallback();
    }
    // The placeholder goes into the pivot only; exam.patient_name stays empty.
    const QString name = exam.patient_name.isEmpty() ? QStringLiteral("Unknown Patient") : exam.patient_name;
    exam.pivot = make_pivot(PivotDevice::Medmont, name, exam.eye, kera,
                            polar_points(x, y, z, ThetaRange::Positive, 25, 65));
}

// Shared by the readers and the publishing calls, so a failure reads the same wherever it is
// reported.
const QString kFailure = QStringLiteral("❌ Erreur traitement Medmont: ");

// Refuses the reading when a grid holds no number; true when both hold some.
bool both_hold_data(const GridRows& dst, const GridRows& hgt, reader_publish::Reading& reading)
{
    // dst is tested first, so its reason is the one given when both are empty. A .hgt file that
    // read_medmont did not find arrives here as an empty grid.
    if (dst.empty())
        reading.refuse(QStringLiteral("⚠️ "), reason(Code::MedmontNoDstData));
    else if (hgt.empty())
        reading.refuse(QStringLiteral("⚠️ "), reason(Code::MedmontNoHgtData));
    return !dst.empty() && !hgt.empty();
}

}  // namespace

standard_pivot::StandardPivot export_medmont_to_pivot(const QString& eye, const std::vector<double>& x,
                                                      const std::vector<double>& y, const std::vector<double>& z,
                                                      const QString& patient_name, const QString& filename)
{
    reader_publish::EyeExam exam;
    exam.eye = eye;
    exam.patient_name = patient_name;
    build_pivot(exam, x, y, z);
    try {
        reader_publish::write_pivot(exam, filename);
    } catch (const reader_refusal::Refused& e) {
        throw MedmontError(e.reason());
    }
    // build_pivot sets the pivot whether or not the keratometry could be computed, so there is one
    // to return.
    return *exam.pivot;
}

std::optional<QString> generate_topography_thumbnail(const QString& /*eye*/, const std::vector<double>& x,
                                                     const std::vector<double>& y, const std::vector<double>& z,
                                                     QSize size, int dpi)
{
    // The arrays are cut to the shortest, since the interpolation below takes them as matching
    // triples.
    const size_t n = std::min({x.size(), y.size(), z.size()});
    // Too few points give no picture and no message; the later failures each print their reason.
    if (n < 10) return std::nullopt;
    const auto failed = [](const QString& why) {
        say(QStringLiteral("❌ Erreur génération miniature Medmont: ") + why);
        return std::nullopt;
    };
    if (size.width() < 1 || size.height() < 1 || size.width() > 4000 || size.height() > 4000 || dpi < 1)
        return failed(QStringLiteral("taille d'image invalide"));
    const std::vector<double> px(x.begin(), x.begin() + n), py(y.begin(), y.begin() + n), pz(z.begin(), z.begin() + n);
    const auto [x_lo, x_hi] = std::minmax_element(px.begin(), px.end());
    const auto [y_lo, y_hi] = std::minmax_element(py.begin(), py.end());
    double reach = 0;
    // The distance of the farthest point sets both the disc kept on the map and the outline drawn
    // round it.
    for (size_t i = 0; i < n; ++i) reach = std::max(reach, std::hypot(px[i], py[i]));
    // One infinite term makes the whole sum infinite or NaN, so a single test serves for the five
    // values.
    if (!std::isfinite(*x_lo + *x_hi + *y_lo + *y_hi + reach)) return failed(QStringLiteral("coordonnées non finies"));

    const std::vector<double> xs = numeric::linspace(*x_lo, *x_hi, 100);
    const std::vector<double> ys = numeric::linspace(*y_lo, *y_hi, 100);
    QString error;
    // Cubic interpolation is preferred, and linear is tried when it gives no grid. The error
    // printed is then that of the second attempt.
    auto grid = numeric::interpolate_on_grid(px, py, pz, xs, ys, numeric::Interpolation::Cubic, &error);
    if (!grid) grid = numeric::interpolate_on_grid(px, py, pz, xs, ys, numeric::Interpolation::Linear, &error);
    if (!grid) return failed(error);
    numeric::Grid smooth = numeric::gaussian_filter(*grid, 1.0, numeric::EmptyCells::Spread);
    // The disc is cut after the smoothing; the other way round, the blur could carry values back
    // over its edge.
    numeric::empty_outside_disc(smooth, xs, ys, reach);
    namespace drawing = improved_topography_generator::drawing;
    const auto range = numeric::value_range(smooth.values);
    if (!range) return failed(QStringLiteral("aucune valeur sur la grille"));
    const auto [lo, hi] = *range;

    // Colours run between the 2nd and 98th percentiles, so a few extreme
    // values do not flatten the map.
    const double c0 = numeric::nan_percentile(smooth.values, 2);
    const double c1 = numeric::nan_percentile(smooth.values, 98);
    drawing::Bands bands;
    // The bands span the full range of values, while their colours are scaled on the percentiles.
    // With percentiles 40 and 46, a band centred on 43 gets jet(0.5). Equal percentiles, as on a
    // uniform map, also give 0.5 and avoid a division by zero.
    bands.levels = drawing::nice_levels(lo, hi, 20);
    for (size_t i = 0; i + 1 < bands.levels.size(); ++i) {
        const double mid = (bands.levels[i] + bands.levels[i + 1]) / 2;
        bands.colours.push_back(jet_colormap::jet(c1 > c0 ? (mid - c0) / (c1 - c0) : 0.5));
    }

    // Equal scales over -5.5..5.5 mm: a square picture centred in the image.
    const int side = std::min(size.width(), size.height());
    const drawing::View view{-5.5, -5.5, 11.0};
    QImage square = drawing::fill_picture(QSize(side, side), dpi, view, smooth, xs, ys, bands);
    {
        // The measured area's outline.
        QPainter painter(&square);
        painter.setRenderHint(QPainter::Antialiasing);
        // One typographic point wide at any resolution: 2 pixels at 144 dpi.
        painter.setPen(QPen(Qt::black, dpi / 72.0));
        painter.setBrush(Qt::NoBrush);
        // Pixels per mm: a side of 550 gives 50, so a reach of 4.5 mm is drawn with a radius of
        // 225 pixels.
        const double scale = side / view.span;
        painter.drawEllipse(QPointF(side / 2.0, side / 2.0), reach * scale, reach * scale);
    }
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    image.setDotsPerMeterX(square.dotsPerMeterX());
    image.setDotsPerMeterY(square.dotsPerMeterY());
    {
        QPainter painter(&image);
        // An 800 by 600 image holds a 600 pixel square starting at x = 100, y = 0, with white
        // margins on both sides.
        painter.drawImage((size.width() - side) / 2, (size.height() - side) / 2, square);
    }
    auto path = thumbnail_file::save_new_png(image, QStringLiteral(".png"), &error);
    if (!path) return failed(error);
    return path;
}

reader_publish::Reading read_medmont(const QString& filepath, const QString& patient_name)
{
    return reader_publish::read_quietly(
        [&](reader_publish::Reading& reading) {
            const QFileInfo chosen(filepath);
            const QString file_name = chosen.fileName();
            // The base name ends at the first dot, so "scan.1.dst" belongs to "scan".
            // read_medmont_pair cuts at the last dot instead.
            const int first_dot = file_name.indexOf(QLatin1Char('.'));
            const QString base = first_dot < 0 ? file_name : file_name.left(first_dot);
            const QDir folder = chosen.absoluteDir();
            QString dst_path, hgt_path, tgl_path;
            // Any of the exam's files may be the one chosen, as its companions are looked up in
            // the folder. Names come sorted, and the first of each kind is kept.
            for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
                // The dot is part of the prefix, so "scan1" does not pick up the files of
                // "scan10".
                if (!name.startsWith(base + QLatin1Char('.'))) continue;
                const QString kind = name.mid(name.lastIndexOf(QLatin1Char('.')) + 1).toLower();
                QString* slot =
                    kind == "dst" ? &dst_path : kind == "hgt" ? &hgt_path : kind == "tgl" ? &tgl_path : nullptr;
                if (slot && slot->isEmpty()) *slot = folder.filePath(name);
            }
            if (dst_path.isEmpty()) {
                reading.refuse(QStringLiteral("⚠️ "), reason(Code::MedmontNoDst, base));
                return;
            }
            // Only .dst is refused by its absence here. A missing .hgt becomes an empty grid that
            // both_hold_data refuses, and a missing .tgl merely changes where the keratometry
            // comes from.
            const GridRows dst = read_medmont_file(dst_path);
            const GridRows hgt = hgt_path.isEmpty() ? GridRows() : read_medmont_file(hgt_path);
            const GridRows tgl = tgl_path.isEmpty() ? GridRows() : read_medmont_file(tgl_path);
            if (!both_hold_data(dst, hgt, reading)) return;
            auto points = medmont_to_cartesian(dst, hgt);
            if (!points || (*points)[2].size() < 10) {
                reading.refuse(QStringLiteral("⚠️ "), reason(Code::TooFewPoints));
                return;
            }
            // These are references into points, valid until it is moved away below.
            const auto& [x, y, z] = *points;
            reader_publish::EyeExam exam;
            // Eye words count as whole tokens ("GOOD_OS" is the left eye); a
            // right-eye word wins, and a name without one is the right eye.
            exam.eye = eye_from_name::detect(base, eye_from_name::Codes | eye_from_name::English,
                                             eye_from_name::Priority::Right)
                           .value_or(QStringLiteral("OD"));
            exam.patient_name = patient_name;
            if (exam.patient_name.isEmpty()) {
                // Without a given name, the second part between underscores is used: "01_NAME_OS"
                // gives "NAME".
                const QStringList parts = base.split(QLatin1Char('_'));
                exam.patient_name = parts.size() >= 2 ? parts[1] : QStringLiteral("Unknown Patient");
            }
            std::optional<KeratometryEstimate> k;
            // The displayed keratometry prefers the tangential grid, then the points. The pivot
            // makes its own estimate in build_pivot, so the two records can differ. If neither
            // source gives a value, infos is left as it was.
            if (!tgl.empty()) k = calculate_simk_from_tgl(tgl, dst, static_cast<int>(tgl.size()));
            if (!k) k = calculate_keratometry_from_data(x, y, z);
            if (k)
                exam.entry.infos = keratometry::ui_record(k->k_flat, k->k_steep, k->axis_flat, k->axis_steep,
                                                          k->exc_flat, k->exc_steep);
            // Must come before the move below, which would leave x, y and z empty.
            build_pivot(exam, x, y, z);
            exam.entry.data = std::move(*points);
            reading.eyes.push_back(std::move(exam));
        },
        kFailure);
}

std::optional<reader_result::ReaderUIResult> process_medmont_for_ui(const QString& filepath,
                                                                    const QString& patient_name,
                                                                    const QString& order_id,
                                                                    std::optional<reader_refusal::Reason>* why)
{
    return reader_publish::publish(read_medmont(filepath, patient_name), kFailure,
                                   [&](reader_publish::EyeExam& exam) -> std::optional<QString> {
        const auto image = reader_publish::thumbnail(exam, [](const reader_publish::EyeExam& e) {
            const auto& [x, y, z] = e.entry.data;
            return generate_topography_thumbnail(e.eye, x, y, z);
        });
        // Without a thumbnail the eye gets no pivot file either, since this returns before the
        // writing.
        if (!image) return std::nullopt;
        // The pivot goes to two places: a file named for the patient, eye and order, and the
        // device's working copy for that eye.
        reader_publish::write_pivot(
            exam, standard_pivot::pivot_file_path(PivotDevice::Medmont, exam.patient_name, exam.eye, order_id),
            *standard_pivot::working_copy_path(PivotDevice::Medmont, exam.eye));
        return image;
    }, why);
}

// Reads an exact pair for a differential map: the same path with ".dst" and ".hgt" in lower case,
// both required. The eye is the caller's and is not looked for in the name. One usable point is
// enough here, where read_medmont asks for ten, and no displayed keratometry is filled in.
reader_publish::Reading read_medmont_pair(const QString& filepath, const QString& patient_name, const QString& eye)
{
    return reader_publish::read_quietly(
        [&](reader_publish::Reading& reading) {
            const QString base = strip_last_extension(filepath);
            const QString dst_path = base + QStringLiteral(".dst");
            const QString hgt_path = base + QStringLiteral(".hgt");
            if (!QFileInfo(dst_path).isFile() || !QFileInfo(hgt_path).isFile()) {
                reading.refuse(QStringLiteral("❌ "), reason(Code::MedmontPairMissing, filepath));
                return;
            }
            const GridRows dst = read_medmont_file(dst_path);
            const GridRows hgt = read_medmont_file(hgt_path);
            if (!both_hold_data(dst, hgt, reading)) return;
            auto points = medmont_to_cartesian(dst, hgt);
            if (!points) {
                reading.refuse(QStringLiteral("⚠️ "), reason(Code::TooFewPoints));
                return;
            }
            reader_publish::EyeExam exam;
            exam.eye = eye;
            exam.patient_name = patient_name;
            build_pivot(exam, (*points)[0], (*points)[1], (*points)[2]);
            exam.entry.data = std::move(*points);
            reading.eyes.push_back(std::move(exam));
        },
        kFailure);
}

std::optional<standard_pivot::StandardPivot> process_medmont_for_differential_corrected(const QString& filepath,
                                                                                       const QString& output_path,
                                                                                       const QString& patient_name,
                                                                                       const QString& eye)
{
    return reader_publish::publish_pivot(read_medmont_pair(filepath, patient_name, eye), output_path, kFailure);
}

std::optional<standard_pivot::StandardPivot> process_medmont_for_differential(const QString& filepath,
                                                                              const QString& output_path,
                                                                              const QString& patient_name,
                                                                              const QString& eye)
{
    try {
        // Checks the chosen file on its own first, whichever grid it is, so an empty one is
        // reported by its path. The values are discarded, and the pair is read afresh below.
        if (read_medmont_file(filepath).empty()) {
            say(QStringLiteral("⚠️ Pas de données valides dans le fichier ") + filepath);
            return std::nullopt;
        }
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur traitement Medmont: ") + QString::fromStdString(e.what()));
        return std::nullopt;
    }
    return process_medmont_for_differential_corrected(filepath, output_path, patient_name, eye);
}

std::optional<standard_pivot::StandardPivot> export_medmont_to_pivot_differential_alias(const QString& filepath,
                                                                                       const QString& output_path,
                                                                                       const QString& patient_name,
                                                                                       const QString& eye)
{
    return process_medmont_for_differential(filepath, output_path, patient_name, eye);
}

// Judges by the end of the path alone, in lower case, without looking at the disk; whether the
// companion grids exist is found out on reading.
bool detect_medmont(const QString& path)
{
    return path.endsWith(QStringLiteral(".dst")) || path.endsWith(QStringLiteral(".hgt")) ||
           path.endsWith(QStringLiteral(".tgl"));
}

}  // namespace medmont_pivot
