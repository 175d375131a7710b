/*
 * Turns a corneal topography CSV export into keratometry, a standard pivot and a thumbnail.
 * read_phoenix_csv decodes the text, picks one of three layouts and fills a record whose table is
 * indexed by meridian, then ring; phoenix_to_cartesian turns that table into x, y, power points.
 * Keratometry comes from the header if it can, then from a cosine fit on the rings, then from
 * bands of points. The read functions collect results and messages without publishing them, and
 * the process functions then draw and write. A record must be complete before points are made,
 * because angles depend on its final number of meridians.
 */
#include "topographes/phoenix_pivot.h"
#include "topographes/reader_publish.h"
#include "topographes/standard_pivot.h"

#include "topographes/eye_from_name.h"
#include "topographes/improved_topography_generator.h"
#include "topographes/reader_io.h"
#include "utils/json_file.h"
#include "utils/number_format.h"
#include "utils/progress_lines.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTextCodec>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

// The standard pivots this reader writes.
namespace standard_pivot {
const PivotDevice PivotDevice::Phoenix{"Phoenix", "Phoenix_Pivot", GridKind::Polar, 100, 360, 0, 0, 95,
                                        "", "_Phoenix", true, "pivot_phoenix_%1.json"};
}  // namespace standard_pivot

namespace phoenix_pivot {

namespace {

using progress_lines::say;
using reader_refusal::Code;
using reader_refusal::reason;
using reader_refusal::refuse;

double radians(double deg) { return deg * M_PI / 180.0; }
double degrees(double rad) { return rad * 180.0 / M_PI; }
double round_to(double v, int decimals) { return number_format::round_to_decimals(v, decimals); }

// Non-negative remainder, as the axes are taken modulo 180.
double modulo(double v, double m)
{
    // std::fmod keeps the sign of v, so -10 with m = 180 gives -10 here and is lifted to 170
    // below.
    const double r = std::fmod(v, m);
    return r < 0 ? r + m : r;
}

// The numbers of a line: commas read as decimal points, fields cut at ";",
// fields that are no number skipped. Nothing when the line holds more than
// max_values numbers; the reading stops there.
std::optional<std::vector<double>> numbers_of(const QString& line, size_t max_values)
{
    std::vector<double> out;
    QString field;
    // The callback returns false to stop the walk, which is how a surplus number is told apart
    // from a field that is merely skipped. "7,8;abc;7,9" gives {7.8, 7.9}: positions in the result
    // count numbers, not fields.
    const bool all = reader_io::for_each_field(
        line, [](QChar c) { return c == QLatin1Char(';'); },
        [&](QStringView text) {
            field = text.toString();
            field.replace(QLatin1Char(','), QLatin1Char('.'));
            const auto v = number_format::parse_decimal(field);
            if (!v) return true;
            // Tested before the push, so a line with exactly max_values numbers is accepted, and
            // trailing text fields after them do no harm.
            if (out.size() >= max_values) return false;
            out.push_back(*v);
            return true;
        });
    if (!all) return std::nullopt;
    return out;
}

// Text between the first and second ";", trimmed. "Exam_Eye;OD;x" gives "OD"; without a second ";"
// the rest of the line is taken, and without any ";" the result is empty.
QString second_field(const QString& line)
{
    const int first = line.indexOf(QLatin1Char(';'));
    if (first < 0) return QString();
    const int second = line.indexOf(QLatin1Char(';'), first + 1);
    return line.mid(first + 1, second < 0 ? -1 : second - first - 1).trimmed();
}

bool contains_any(const QString& line, std::initializer_list<const char*> needles)
{
    for (const char* n : needles)
        if (line.contains(QLatin1String(n))) return true;
    return false;
}

// Index of the first line, from the given one on, that holds all needles at once, in any order and
// with exact letter case; -1 when there is none.
int first_line_with(const QStringList& lines, std::initializer_list<const char*> needles, int from = 0)
{
    for (int i = from; i < lines.size(); ++i) {
        bool all = true;
        for (const char* n : needles) all = all && lines.at(i).contains(QLatin1String(n));
        if (all) return i;
    }
    return -1;
}

// Takes its own copy because nth_element reorders the values. The list must not be empty: v[n / 2]
// is read unconditionally, and the callers check their sample counts first.
double median(std::vector<double> v)
{
    const size_t n = v.size();
    std::nth_element(v.begin(), v.begin() + static_cast<long>(n / 2), v.end());
    const double upper = v[n / 2];
    if (n % 2) return upper;
    // After nth_element the lower half holds the n / 2 smallest values, unsorted, so its largest
    // is the other middle value. For {7, 1, 5, 3} upper is 5, lower is 3 and the median 4.
    const double lower = *std::max_element(v.begin(), v.begin() + static_cast<long>(n / 2));
    return (lower + upper) / 2;
}

// Fills the optional header fields from the first 100 lines at most. A line feeds one field, the
// first whose key it contains. A number that cannot be parsed leaves the field as it was, and a
// later line with the same key replaces an earlier value.
void read_header(const QStringList& lines, PhoenixRecord& rec)
{
    const int n = std::min(100, static_cast<int>(lines.size()));
    for (int i = 0; i < n; ++i) {
        const QString& line = lines.at(i);
        // Decimal commas are turned into points in a copy, so that names and the eye are still
        // taken from the untouched line.
        QString converted = line;
        converted.replace(QLatin1Char(','), QLatin1Char('.'));
        auto number = [&]() { return number_format::parse_decimal(second_field(converted)); };
        if (line.contains(QLatin1String("Patient_First_Name;"))) {
            rec.patient_first_name = second_field(line);
        } else if (line.contains(QLatin1String("Patient_Last_Name;"))) {
            rec.patient_last_name = second_field(line);
        } else if (line.contains(QLatin1String("Exam_Eye;"))) {
            // Short keys such as "K1_mm;" also match inside longer ones, so the list accepts any
            // key ending that way. The trailing ";" keeps a radius key from matching an axis line.
            rec.patient_eye = second_field(line);
        } else if (contains_any(converted, {"Sim_K1_mm;", "SimK1_mm;", "K1_mm;", "KFlat_mm;"})) {
            if (const auto v = number()) rec.header_k_flat_mm = *v;
        } else if (contains_any(converted, {"Sim_K2_mm;", "SimK2_mm;", "K2_mm;", "KSteep_mm;"})) {
            if (const auto v = number()) rec.header_k_steep_mm = *v;
        } else if (contains_any(converted, {"Sim_K1_Axis;", "K1_Axis;", "AxisFlat;"})) {
            if (const auto v = number()) rec.header_axis_flat = *v;
        } else if (contains_any(converted, {"Sim_K2_Axis;", "K2_Axis;", "AxisSteep;"})) {
            if (const auto v = number()) rec.header_axis_steep = *v;
        } else if (contains_any(line, {"Eccentricity", "Ecc_"})) {
            if (const auto v = number()) rec.header_eccentricity = *v;
        }
    }
}

// Meridian rows of the "standard" and "extended" layouts, padded with 0.0 to
// the number of rings. A row holding more values than there are rings is
// refused rather than cut: its values would land on the wrong rings.
void add_meridian_row(std::vector<std::vector<double>>& table, const QString& line, size_t rings)
{
    auto values = numbers_of(line, rings);
    if (!values)
        refuse(Code::PhoenixRowTooLong, rings);
    // A row with fewer than half the expected numbers is taken for something other than data. With
    // 32 rings, 15 numbers are dropped and 16 are kept. A dropped row leaves no gap, so a
    // meridian's index, and with it its angle, counts kept rows.
    if (2 * values->size() < rings) return;
    if (table.size() >= static_cast<size_t>(kMaxMeridians))
        refuse(Code::PhoenixTooManyMeridians, kMaxMeridians);
    // The test includes the row about to be added, so the table is refused before it grows past
    // the limit.
    if ((table.size() + 1) * rings > static_cast<size_t>(kMaxCells)) refuse(Code::PhoenixTableTooLarge, kMaxCells);
    // The 0.0 padding acts as "no data": phoenix_to_cartesian wants values above 0 and the ring
    // fit wants values above 6, so padded cells take part in neither.
    values->resize(rings, 0.0);
    table.push_back(std::move(*values));
}

// Reads the sagittal block, where a line is one ring, and returns it turned to the meridian-first
// order of the other layouts. It may also shorten rec.radii, so the caller must take the ring
// count afterwards.
std::vector<std::vector<double>> read_sirius_table(const QStringList& lines, PhoenixRecord& rec)
{
    const int start = first_line_with(lines, {"Sagittal", "[mm]"});
    if (start < 0) refuse(Code::PhoenixNoSagittal);
    std::vector<std::vector<double>> rings;
    size_t longest = 0, cells = 0;
    for (int i = start + 1; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (line.trimmed().isEmpty()) continue;
        // A bracketed heading starts the next section. Reading on would add rows of another
        // quantity as if they were further rings.
        if (line.contains(QLatin1Char('[')) && line.contains(QLatin1Char(']'))) break;
        auto values = numbers_of(line, kMaxMeridians);
        if (!values) refuse(Code::PhoenixTooManyMeridians, kMaxMeridians);
        // A ring is recognised by its content: at least 10 numbers, of which at least 3 lie
        // strictly between 5 and 15. Lines that fail are passed over without ending the block.
        const auto plausible = std::count_if(values->begin(), values->end(), [](double v) { return v > 5 && v < 15; });
        if (values->size() < 10 || plausible < 3) continue;
        if (rings.size() >= static_cast<size_t>(kMaxRings)) refuse(Code::PhoenixTooManyRings, kMaxRings);
        cells += values->size();
        if (cells > static_cast<size_t>(kMaxCells)) refuse(Code::PhoenixTableTooLarge, kMaxCells);
        // Rings may differ in length, so the longest one sets the number of meridians. Shorter
        // rings leave 0.0 in the cells they do not reach.
        longest = std::max(longest, values->size());
        rings.push_back(std::move(*values));
    }
    // A row is a ring and its columns are the meridians: turn the table.
    std::vector<std::vector<double>> table(longest, std::vector<double>(rings.size(), 0.0));
    // Three rings of 360 values become 360 rows of 3, and value i of ring j lands in table[i][j].
    for (size_t j = 0; j < rings.size(); ++j)
        for (size_t i = 0; i < rings[j].size(); ++i) table[i][j] = rings[j][i];
    // Radii without a ring are cut off. In the opposite case, more rings than radii, nothing is
    // cut here, since later loops over the table are bounded by the number of radii.
    if (rings.size() < rec.radii.size()) rec.radii.resize(rings.size());
    return table;
}

// Shared by the two layouts with one meridian per line. Blank lines and column titles starting
// with "Angle" are passed over; with skip_sections, lines holding "[" are too. No heading ends the
// table: reading goes on to the last line.
std::vector<std::vector<double>> read_meridian_table(const QStringList& lines, int start, bool skip_sections,
                                                     size_t rings)
{
    std::vector<std::vector<double>> table;
    for (int i = start; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("Angle"))) continue;
        if (skip_sections && line.contains(QLatin1Char('['))) continue;
        add_meridian_row(table, line, rings);
    }
    return table;
}

// Result common to the three estimation methods: powers in D, radii in mm, axes in degrees, all
// unrounded. The fields have no defaults, so a method must set all six before returning one.
struct Estimate {
    double k_flat, k_steep, k_flat_mm, k_steep_mm, axis_flat, axis_steep;
};

// Usable only when both radii are present and not zero, because a single one gives no flat and
// steep pair. A flat radius of 7.80 mm gives 337.5 / 7.80 = 43.27 D.
std::optional<Estimate> from_header(const PhoenixRecord& rec)
{
    if (!rec.header_k_flat_mm || !rec.header_k_steep_mm || *rec.header_k_flat_mm == 0 ||
        *rec.header_k_steep_mm == 0)
        return std::nullopt;
    const double rf = *rec.header_k_flat_mm, rs = *rec.header_k_steep_mm;
    Estimate e;
    e.k_flat = rf > 0 ? 337.5 / rf : 42.0;
    e.k_steep = rs > 0 ? 337.5 / rs : 44.0;
    e.k_flat_mm = rf;
    e.k_steep_mm = rs;
    // The axes are optional even when the radii are known. Each missing axis gets its own default,
    // 0 for flat and 90 for steep.
    e.axis_flat = rec.header_axis_flat.value_or(0.0);
    e.axis_steep = rec.header_axis_steep.value_or(90.0);
    return e;
}

// Fits a two-period cosine to the power around each ring near 1.5 mm and averages the fits by
// weight. It needs dense rings: one with fewer than 200 usable values, or fewer than 150 after
// outliers are removed, does not count.
std::optional<Estimate> from_ring_fit(const PhoenixRecord& rec)
{
    const size_t meridians = rec.curvature_mm.size();
    if (meridians == 0) return std::nullopt;
    // The rings of the fit zone, closest to 1.5 mm first; only the first
    // kMaxFittedRings are fitted, so a file crowded with rings in the zone
    // cannot hold the import for minutes. Real exams have two or three.
    std::vector<size_t> zone;
    for (size_t j = 0; j < rec.radii.size(); ++j)
        if (rec.radii[j] >= 1.3 && rec.radii[j] <= 1.7) zone.push_back(j);
    // The stable sort keeps file order between rings equally far from 1.5 mm, so the choice of
    // fitted rings is repeatable.
    std::stable_sort(zone.begin(), zone.end(), [&rec](size_t a, size_t b) {
        return std::abs(rec.radii[a] - 1.5) < std::abs(rec.radii[b] - 1.5);
    });
    if (zone.size() > static_cast<size_t>(kMaxFittedRings)) zone.resize(static_cast<size_t>(kMaxFittedRings));

    double sum_w = 0, sum_k0 = 0, sum_a = 0, sum_phi = 0;
    int fitted = 0;
    for (const size_t j : zone) {
        const double r = rec.radii[j];
        std::vector<double> theta, k;
        for (size_t m = 0; m < meridians; ++m) {
            if (j >= rec.curvature_mm[m].size()) continue;
            const double v = rec.curvature_mm[m][j];
            // Written as a negated range so that NaN is rejected too. It also removes the 0.0
            // cells used as padding.
            if (!(v > 6 && v < 10)) continue;
            // Angles are turned back by 3 degrees for the fit: with 360 meridians, row 0 stands at
            // 357 degrees and row 3 at 0. The points of phoenix_to_cartesian do not carry this
            // turn.
            theta.push_back(radians(modulo(static_cast<double>(m) * 360.0 / static_cast<double>(meridians) + 357.0, 360.0)));
            k.push_back(337.5 / v);
        }
        if (k.size() < 200) continue;
        const double med = median(k);
        std::vector<double> deviation(k.size());
        for (size_t i = 0; i < k.size(); ++i) deviation[i] = std::abs(k[i] - med);
        // Outlier limit from the median absolute deviation; the factor 1.4826 makes it comparable
        // to a standard deviation for normally distributed values. A median deviation of 0.2 D
        // gives a limit of about 1.04 D. If it is 0, no value passes the strict comparison and the
        // ring is left out.
        const double limit = 3.5 * 1.4826 * median(deviation);
        std::vector<double> in_theta, in_k;
        for (size_t i = 0; i < k.size(); ++i)
            if (deviation[i] < limit) {
                in_theta.push_back(theta[i]);
                in_k.push_back(k[i]);
            }
        if (in_k.size() < 150) continue;
        const auto fit = simk_model(in_theta, in_k, median(in_k));
        if (!fit) continue;
        // Weight 1 at a radius of 1.5 mm, falling to 1 / 1.4 = 0.71 at 1.3 or 1.7 mm.
        const double w_distance = 1.0 / (1.0 + 10.0 * (r - 1.5) * (r - 1.5));
        // Favours rings the model explains well and with small residuals. The added 0.01 keeps the
        // weight finite for a perfect fit with rmse 0.
        const double w_quality = fit->r2 / (fit->rmse + 0.01);
        const double w = w_distance * w_quality;
        sum_w += w;
        sum_k0 += w * fit->k0;
        sum_a += w * fit->amplitude;
        sum_phi += w * fit->phi;
        ++fitted;
    }
    // A fit no better than the mean (weight 0) cannot be averaged.
    if (fitted == 0 || !(sum_w > 0) || !std::isfinite(sum_w)) return std::nullopt;
    const double k0 = sum_k0 / sum_w, a = sum_a / sum_w, phi = sum_phi / sum_w;
    Estimate e;
    // The amplitude may come out negative, so its absolute value gives the lower and upper power.
    // The factor 336.5 / 337.5 rescales both: k0 = 44 and a = 1 give 42.87 and 44.87 D.
    e.k_flat = (k0 - std::abs(a)) * 336.5 / 337.5;
    e.k_steep = (k0 + std::abs(a)) * 336.5 / 337.5;
    if (!(e.k_flat > 0) || !(e.k_steep > 0)) return std::nullopt;
    // Radii are derived from the rescaled powers, so that power times radius is 337.5 for the
    // values returned here.
    e.k_flat_mm = 337.5 / e.k_flat;
    e.k_steep_mm = 337.5 / e.k_steep;
    // A positive amplitude puts the highest power at phi, making it the steep axis; otherwise phi
    // is the flat one. With phi at 100 degrees and a > 0, steep is 100 and flat is (100 + 90)
    // modulo 180 = 10.
    if (a > 0) {
        e.axis_steep = modulo(degrees(phi), 180.0);
        e.axis_flat = modulo(e.axis_steep + 90.0, 180.0);
    } else {
        e.axis_flat = modulo(degrees(phi), 180.0);
        e.axis_steep = modulo(e.axis_flat + 90.0, 180.0);
    }
    return e;
}

// Last resort, working on the points alone. It averages the power in a narrow band along each
// tested direction and takes the highest and lowest means as steep and flat. The two axes are
// found independently and need not be perpendicular.
std::optional<Estimate> from_bands(const std::vector<double>& x, const std::vector<double>& y,
                                   const std::vector<double>& z)
{
    std::vector<size_t> central;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::hypot(x[i], y[i]) <= 1.5) central.push_back(i);
    // With fewer than 10 points inside 1.5 mm the central zone says too little, so all points are
    // used instead.
    if (central.size() < 10) {
        central.clear();
        for (size_t i = 0; i < x.size(); ++i) central.push_back(i);
    }
    std::optional<double> high, low;
    double high_dir = 0, low_dir = 0;
    for (int j = 0; j < 180; ++j) {
        // The 180 directions run from 0 to 180 degrees inclusive, in steps of 180 / 179. Both ends
        // are the same line, and the strict comparisons below normally keep the earlier direction
        // on a tie.
        const double a_deg = j * 180.0 / 179.0;
        const double ca = std::cos(radians(a_deg)), sa = std::sin(radians(a_deg));
        double sum = 0;
        int n = 0;
        // The expression is the distance of the point from the line through the centre at this
        // angle, so the band is 0.4 mm wide and covers both sides of the centre.
        for (size_t i : central)
            if (std::abs(y[i] * ca - x[i] * sa) < 0.2) {
                sum += z[i];
                ++n;
            }
        // At least 4 points are needed before a mean may compete, so that one or two stray points
        // cannot set an axis.
        if (n <= 3) continue;
        const double mean = sum / n;
        if (!high || mean > *high) {
            high = mean;
            high_dir = a_deg;
        }
        if (!low || mean < *low) {
            low = mean;
            low_dir = a_deg;
        }
    }
    // high and low are both set by the first band that counts, so testing one covers both.
    if (!high) return std::nullopt;
    Estimate e;
    e.k_steep = *high * 336.5 / 337.5;
    e.k_flat = *low * 336.5 / 337.5;
    e.k_steep_mm = 337.5 / e.k_steep;
    e.k_flat_mm = 337.5 / e.k_flat;
    e.axis_steep = high_dir;
    e.axis_flat = low_dir;
    return e;
}

// Returns the flat value first and the steep one second. When only one meridian has enough points
// its value serves for both; when neither has, the whole surface is used without regard to
// direction.
std::pair<double, double> eccentricities(const std::vector<double>& x, const std::vector<double>& y,
                                         const std::vector<double>& z, const Estimate& e)
{
    auto steep = calculate_eccentricity_phoenix(x, y, z, radians(e.axis_steep));
    auto flat = calculate_eccentricity_phoenix(x, y, z, radians(e.axis_flat));
    // This tests whether a value exists, not whether it is above zero: a meridian measured as 0.0
    // is a result and does not trigger the fallbacks.
    if (steep && flat) return {round_to(*flat, 2), round_to(*steep, 2)};
    if (steep || flat) {
        const double v = steep ? *steep : *flat;
        return {v, v};
    }
    double sum_a = 0, sum_p = 0;
    int n_a = 0, n_p = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double r = std::hypot(x[i], y[i]);
        if (r <= 1.0) {
            sum_a += z[i];
            ++n_a;
        } else if (r >= 5.0 && r <= 6.0) {
            sum_p += z[i];
            ++n_p;
        }
    }
    if (n_a > 5 && n_p > 10) {
        // Mean powers are turned into radii before they are compared. A centre at 44 D and a
        // periphery at 42 D give 7.67 and 8.04 mm, hence sqrt(1 - (42 / 44)^2) = 0.30.
        const double r_a = 337.5 / (sum_a / n_a), r_p = 337.5 / (sum_p / n_p);
        if (r_p > r_a) {
            const double v = std::sqrt(1.0 - (r_a / r_p) * (r_a / r_p));
            if (std::isfinite(v)) return {v, v};
        }
    }
    // Default for both meridians when there are too few points or the cornea does not flatten
    // outwards.
    return {0.5, 0.5};
}

// Accepts a plain string or an object with a "name" string. Anything else, including a name of
// another type, gives the placeholder.
QString name_of(const json_file::Json& patient)
{
    if (patient.is_string()) return QString::fromStdString(patient.get<std::string>());
    if (patient.is_object()) {
        const auto it = patient.find("name");
        if (it == patient.end()) return QStringLiteral("Unknown Patient");
        if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    }
    return QStringLiteral("Unknown Patient");
}

}  // namespace

// ------------------------------------------------------------------ reading

PhoenixRecord read_phoenix_csv(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile()) refuse(Code::FileNotFound, path);
    const QByteArray bytes = reader_io::read_text_file(path, kMaxFileBytes, kTextShape);

    QTextCodec::ConverterState state;
    QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // invalidChars counts bytes that are not UTF-8, remainingChars a character cut off at the end
    // of the file. Either refuses the file, so names are not stored with replacement characters.
    if (state.invalidChars > 0 || state.remainingChars > 0) refuse(Code::NotUtf8);
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    QStringList lines = text.split(QLatin1Char('\n'));
    // A final newline produces one empty entry; it is removed so that it does not count towards
    // the minimum of 4 lines.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (lines.size() < 4) refuse(Code::PhoenixTooFewLines);

    // The order of the layout tests matters: a file with patient names and "Sagittal" is read as
    // "sirius" even if it also holds "Gaussian [mm]". refuse throws, so the variant is set once
    // this chain is passed.
    auto any_line = [&](const char* needle) { return first_line_with(lines, {needle}) >= 0; };
    if (!any_line("Radii")) refuse(Code::PhoenixNoRadiiSection);
    PhoenixRecord rec;
    if ((any_line("Patient_First_Name") || any_line("Patient_Last_Name")) && any_line("Sagittal"))
        rec.variant = QStringLiteral("sirius");
    else if (any_line("Gaussian [mm]"))
        rec.variant = QStringLiteral("standard");
    else if (any_line("CornealThickness [um]"))
        rec.variant = QStringLiteral("extended");
    else
        refuse(Code::PhoenixUnknownLayout);

    read_header(lines, rec);

    // The radii stand on the line directly after this heading. The earlier test for "Radii" is
    // looser, so both the exact heading and the line after it are checked before that line is
    // read.
    const int radii_line = first_line_with(lines, {"Radii [mm]"});
    if (radii_line < 0 || radii_line + 1 >= lines.size())
        refuse(Code::PhoenixNoRadiiLine);
    auto radii = numbers_of(lines.at(radii_line + 1), kMaxRings);
    if (!radii) refuse(Code::PhoenixTooManyRings, kMaxRings);
    rec.radii = std::move(*radii);
    if (rec.radii.empty()) refuse(Code::PhoenixNoRadius);

    if (rec.variant == QLatin1String("sirius")) {
        rec.curvature_mm = read_sirius_table(lines, rec);
    } else if (rec.variant == QLatin1String("standard")) {
        const int start = first_line_with(lines, {"Gaussian [mm]"});
        if (start < 0) refuse(Code::PhoenixNoGaussian);
        rec.curvature_mm = read_meridian_table(lines, start + 1, false, rec.radii.size());
    } else {
        // Reading starts after the line of radii, which would otherwise have just the right length
        // to pass as a first meridian.
        rec.curvature_mm = read_meridian_table(lines, radii_line + 2, true, rec.radii.size());
    }
    // Counts are taken after the table is read, because the "sirius" branch may have shortened the
    // radii.
    rec.num_meridians = static_cast<int>(rec.curvature_mm.size());
    rec.num_radii = static_cast<int>(rec.radii.size());
    for (int i = 0; i < rec.num_meridians; ++i) rec.angles.push_back(2 * M_PI * i / rec.num_meridians);
    return rec;
}

// Places row i at the angle 2 * pi * i / m and keeps cells whose power lies strictly between 30
// and 60 D, that is radii between 5.625 and 11.25 mm. With 360 rows, a value of 7.5 mm in row 90
// on the 2 mm ring becomes (0, 2, 45). Cells that fail are left out, so the points no longer
// follow the table's layout.
Points phoenix_to_cartesian(const PhoenixRecord& record)
{
    Points p;
    const size_t m = record.curvature_mm.size();
    for (size_t i = 0; i < m; ++i) {
        const double theta = 2 * M_PI * static_cast<double>(i) / static_cast<double>(m);
        const auto& row = record.curvature_mm[i];
        for (size_t j = 0; j < record.radii.size() && j < row.size(); ++j) {
            const double r = record.radii[j];
            const double v = row[j];
            if (!(r > 0) || !std::isfinite(v) || !(v > 0)) continue;
            const double d = 337.5 / v;
            if (!(d > 30 && d < 60)) continue;
            p.x.push_back(r * std::cos(theta));
            p.y.push_back(r * std::sin(theta));
            p.z.push_back(d);
        }
    }
    return p;
}

// ------------------------------------------------------------------ keratometry

std::optional<RingFit> simk_model(const std::vector<double>& theta, const std::vector<double>& k, double k0_start,
                                  int max_evaluations)
{
    const size_t n = theta.size();
    if (n < 3 || k.size() != n) return std::nullopt;
    // The starting amplitude is not zero on purpose: at zero the column for phi in the Jacobian
    // would vanish and the first step could not turn the axis.
    Eigen::Vector3d p(k0_start, 0.6, 0.0);
    auto residuals = [&](const Eigen::Vector3d& q, Eigen::VectorXd& r) {
        r.resize(static_cast<long>(n));
        for (size_t i = 0; i < n; ++i) r[static_cast<long>(i)] = q[0] + q[1] * std::cos(2 * (theta[i] - q[2])) - k[i];
    };
    Eigen::VectorXd r;
    residuals(p, r);
    // Counts computations of the residuals, the initial one included. Running out of them before
    // convergence makes the function return nothing rather than a half-finished fit.
    int evaluations = 1;
    double cost = r.squaredNorm();
    if (!std::isfinite(cost)) return std::nullopt;
    double lambda = 1e-3;
    const double tol = 1.49012e-8;
    bool converged = false;
    Eigen::MatrixXd jac(static_cast<long>(n), 3);
    while (evaluations < max_evaluations) {
        // Derivatives of the model k0 + amplitude * cos(2 * (theta - phi)) with respect to its
        // three parameters, at the current point. r always belongs to the same point, as the
        // gradient below requires.
        for (size_t i = 0; i < n; ++i) {
            const double a = 2 * (theta[i] - p[2]);
            jac(static_cast<long>(i), 0) = 1.0;
            jac(static_cast<long>(i), 1) = std::cos(a);
            jac(static_cast<long>(i), 2) = 2 * p[1] * std::sin(a);
        }
        const Eigen::Matrix3d h = jac.transpose() * jac;
        const Eigen::Vector3d g = jac.transpose() * r;
        if (g.lpNorm<Eigen::Infinity>() <= 1e-14 * (1.0 + cost)) {
            converged = true;
            break;
        }
        bool accepted = false;
        while (evaluations < max_evaluations) {
            Eigen::Matrix3d damped = h;
            // Levenberg-Marquardt damping: a small lambda gives nearly a Gauss-Newton step, a
            // large one a short, cautious step. The floor of 1e-12 still damps a parameter whose
            // diagonal entry is zero.
            for (int d = 0; d < 3; ++d) damped(d, d) += lambda * std::max(h(d, d), 1e-12);
            const Eigen::Vector3d step = damped.ldlt().solve(-g);
            if (!step.allFinite()) return std::nullopt;
            const Eigen::Vector3d trial = p + step;
            Eigen::VectorXd r_trial;
            residuals(trial, r_trial);
            ++evaluations;
            const double trial_cost = r_trial.squaredNorm();
            if (std::isfinite(trial_cost) && trial_cost <= cost) {
                // The relative gain and the step length must be computed before p and cost are
                // overwritten, since both compare the trial with the old point.
                const double reduction = cost > 0 ? (cost - trial_cost) / cost : 0.0;
                const bool small_step = step.norm() <= tol * (p.norm() + tol);
                p = trial;
                r = r_trial;
                cost = trial_cost;
                lambda = std::max(lambda / 10.0, 1e-12);
                accepted = true;
                if (reduction <= tol || small_step) converged = true;
                break;
            }
            // A rejected step changes only lambda. The same Jacobian is then solved again with ten
            // times the damping.
            lambda *= 10.0;
            if (lambda > 1e16) {
                // No step lowers the cost any more: the current point is the minimum.
                converged = true;
                break;
            }
        }
        if (converged || !accepted) break;
    }
    if (!converged || !p.allFinite()) return std::nullopt;

    RingFit fit;
    fit.k0 = p[0];
    fit.amplitude = p[1];
    fit.phi = p[2];
    fit.rmse = std::sqrt(cost / static_cast<double>(n));
    double mean = 0;
    for (double v : k) mean += v;
    mean /= static_cast<double>(n);
    double ss_tot = 0;
    for (double v : k) ss_tot += (v - mean) * (v - mean);
    // Identical powers leave no variation to explain. r2 is then set to 0, which gives the ring no
    // weight in from_ring_fit and avoids dividing by zero.
    fit.r2 = ss_tot == 0 ? 0.0 : 1.0 - cost / ss_tot;
    return fit;
}

// Compares the mean power within 1 mm of the centre with that between 5 and 6 mm, in a band 0.6 mm
// wide along the meridian. Too few points give nothing, while a periphery that is not flatter than
// the centre gives 0.0; eccentricities relies on that difference.
std::optional<double> calculate_eccentricity_phoenix(const std::vector<double>& x, const std::vector<double>& y,
                                                     const std::vector<double>& z, double angle_rad)
{
    const double ca = std::cos(angle_rad), sa = std::sin(angle_rad);
    double sum_a = 0, sum_p = 0;
    int n_a = 0, n_p = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        if (!(std::abs(y[i] * ca - x[i] * sa) < 0.3) || !(z[i] > 30 && z[i] < 60)) continue;
        const double r = std::hypot(x[i], y[i]);
        if (r <= 1.0) {
            sum_a += z[i];
            ++n_a;
        } else if (r >= 5.0 && r <= 6.0) {
            sum_p += z[i];
            ++n_p;
        }
    }
    if (n_a < 3 || n_p < 3) return std::nullopt;
    const double r_a = 337.5 / (sum_a / n_a), r_p = 337.5 / (sum_p / n_p);
    const double e2 = 1.0 - (r_a / r_p) * (r_a / r_p);
    if (r_p > r_a && r_a > 0 && e2 > 0) return std::clamp(std::sqrt(e2), 0.0, 1.0);
    return 0.0;
}

// Tries the header, the ring fit and the point bands in that order and stops at the first that
// answers. Without a record only the bands remain. The eccentricities are then measured along the
// axes found, whichever method found them.
std::optional<Keratometry> calculate_keratometry_from_phoenix(const std::vector<double>& x,
                                                              const std::vector<double>& y,
                                                              const std::vector<double>& z,
                                                              const PhoenixRecord* record)
{
    if (x.empty() || x.size() != y.size() || x.size() != z.size()) return std::nullopt;
    std::optional<Estimate> e;
    if (record) e = from_header(*record);
    if (!e && record) {
        e = from_ring_fit(*record);
        if (!e) say(QStringLiteral("[Phoenix] Fallback vers méthode cartésienne"));
    }
    if (!e) e = from_bands(x, y, z);
    if (!e) return std::nullopt;

    const auto [exc_flat, exc_steep] = eccentricities(x, y, z, *e);
    Keratometry k;
    k.k_flat = round_to(e->k_flat, 2);
    k.k_steep = round_to(e->k_steep, 2);
    k.k_flat_mm = round_to(e->k_flat_mm, 3);
    k.k_steep_mm = round_to(e->k_steep_mm, 3);
    // The axis is reduced below 180 before it is rounded, so the whole degrees run from 0 to 180:
    // 179.6 becomes 180.
    k.axis_flat = number_format::round_half_even(modulo(e->axis_flat, 180.0));
    k.axis_steep = number_format::round_half_even(modulo(e->axis_steep, 180.0));
    // The value shared by both meridians in the fallback cases arrives unrounded, so rounding is
    // needed here as well.
    k.exc_flat = round_to(exc_flat, 2);
    k.exc_steep = round_to(exc_steep, 2);
    return k;
}

// ------------------------------------------------------------------ eye and name

QString detect_eye(const PhoenixRecord& record, const QString& file_name)
{
    // The header's own eye field wins over the file name. An unrecognised or empty field falls
    // through to the name, and "OD" is the answer when that says nothing either.
    const QString exam_eye = record.patient_eye.value_or(QString()).trimmed().toUpper();
    if (exam_eye == QLatin1String("OD") || exam_eye == QLatin1String("OS")) return exam_eye;
    if (!exam_eye.isEmpty()) {
        // "Right" / "Left" and the like name the eye too.
        if (const auto eye = eye_from_name::detect(exam_eye, eye_from_name::Default | eye_from_name::Letters))
            return *eye;
    }
    return eye_from_name::detect(file_name, eye_from_name::Default, eye_from_name::Priority::Right)
        .value_or(QStringLiteral("OD"));
}

// Uses the given name unless it is empty or a placeholder, then the header names, then the file
// name. "Phoenix_AAA_BBB_OD.csv" has four parts, of which the device and the eye are dropped,
// leaving "AAA BBB".
QString patient_name_for(const QString& given, const PhoenixRecord& record, const QString& file_name)
{
    if (!given.isEmpty() && given != QLatin1String("Unknown") && given != QLatin1String("Unknown Patient"))
        return given;
    const QString first = record.patient_first_name.value_or(QString());
    const QString last = record.patient_last_name.value_or(QString());
    if (!first.isEmpty() || !last.isEmpty()) {
        const QString joined = (first + QLatin1Char(' ') + last).trimmed();
        return joined.isEmpty() ? QStringLiteral("Unknown Patient") : joined;
    }
    QString base = file_name;
    base.remove(QLatin1String(".csv"));
    const QStringList parts = base.split(QLatin1Char('_'));
    // Fewer than three parts are not taken as holding a name, so "scan_1.csv" gives the
    // placeholder.
    if (parts.size() < 3) return QStringLiteral("Unknown Patient");
    QStringList kept;
    for (const QString& part : parts)
        if (part != QLatin1String("Phoenix") && part != QLatin1String("OD") && part != QLatin1String("OS") &&
            part != QLatin1String("OG"))
            kept << part;
    return kept.isEmpty() ? QStringLiteral("Unknown Patient") : kept.join(QLatin1Char(' '));
}

// ------------------------------------------------------------------ pivot and thumbnail

namespace {

// The eye's pivot (points with 30 < power < 60 D); what its keratometry
// says is said.
standard_pivot::StandardPivot build_pivot(const QString& eye, const std::vector<double>& x,
                                          const std::vector<double>& y, const std::vector<double>& z,
                                          const json_file::Json& patient, const PhoenixRecord* record)
{
    standard_pivot::PivotKeratometry kera;
    if (const auto k = calculate_keratometry_from_phoenix(x, y, z, record)) {
        // The pivot takes the radii in mm here, not the powers in D that the user interface record
        // takes.
        kera.k_flat = k->k_flat_mm;
        kera.k_steep = k->k_steep_mm;
        kera.axe_flat = k->axis_flat;
        kera.axe_steep = k->axis_steep;
        kera.exc_f = k->exc_flat;
        kera.exc_s = k->exc_steep;
    } else {
        say(QStringLiteral("[Phoenix] ⚠️ Kératométrie indisponible, valeurs par défaut"));
        kera = standard_pivot::PivotKeratometry::fallback(0);
    }
    auto points = standard_pivot::polar_points(x, y, z, standard_pivot::ThetaRange::Positive, 30.0, 60.0);
    return standard_pivot::make_pivot(standard_pivot::PivotDevice::Phoenix, name_of(patient), eye, kera,
                                      std::move(points));
}

// The pivot of the points, with what building it said kept as the lines
// said each time it is written.
void build_pivot_noted(reader_publish::EyeExam& exam, const Points& p, const json_file::Json& patient,
                       const PhoenixRecord* record)
{
    // The capture must be alive while build_pivot runs, and its lines must be taken before it goes
    // out of scope.
    const progress_lines::Capture said(progress_lines::Echo::Keep);
    exam.pivot = build_pivot(exam.eye, p.x, p.y, p.z, patient, record);
    exam.pivot_notes = said.diagnostics();
}

const QString kFailure = QStringLiteral("[Phoenix] ❌ Erreur traitement Phoenix: ");

}  // namespace

standard_pivot::StandardPivot export_phoenix_to_pivot(const QString& eye, const std::vector<double>& x,
                                                      const std::vector<double>& y, const std::vector<double>& z,
                                                      const json_file::Json& patient, const QString& file_name,
                                                      const PhoenixRecord* record)
{
    // Unlike the readers, this path does not capture messages, and a temporary exam serves just to
    // carry the pivot to the writer.
    reader_publish::EyeExam exam;
    exam.pivot = build_pivot(eye, x, y, z, patient, record);
    reader_publish::write_pivot(exam, file_name);
    return *exam.pivot;
}

std::optional<QString> generate_topography_thumbnail(const QString& eye, const std::vector<double>& x,
                                                     const std::vector<double>& y, const std::vector<double>& z,
                                                     QSize size, int dpi)
{
    // Same minimum of 10 points as in read_phoenix. Unequal lengths are refused here because the
    // drawing pairs the three lists by index.
    if (x.size() < 10 || x.size() != y.size() || x.size() != z.size()) return std::nullopt;
    try {
        return improved_topography_generator::generate_improved_topography_thumbnail(
            eye, x, y, z, size, dpi, QStringLiteral("Phoenix"), QStringLiteral("Phoenix Patient"));
    } catch (const std::exception& e) {
        say(QStringLiteral("[Phoenix] Erreur miniature: ") + QString::fromStdString(e.what()));
        return std::nullopt;
    }
}

// ------------------------------------------------------------------ entries

reader_publish::Reading read_phoenix(const QString& filepath, const QString& patient_name)
{
    // Reads, converts and estimates, leaving the drawing and writing to the caller. The eye and
    // the patient's name are settled first, because the pivot is built from both.
    return reader_publish::read_quietly(
        [&](reader_publish::Reading& reading) {
            const PhoenixRecord record = read_phoenix_csv(filepath);
            const Points p = phoenix_to_cartesian(record);
            if (p.x.size() < 10) {
                reading.refuse(QStringLiteral("⚠️ "), reason(Code::TooFewPoints));
                return;
            }
            const QString file_name = QFileInfo(filepath).fileName();
            reader_publish::EyeExam exam;
            exam.eye = detect_eye(record, file_name);
            exam.patient_name = patient_name_for(patient_name, record, file_name);
            {
                // The importer's estimate is the pivot's: what it says is
                // said once the thumbnail is drawn, and again with each pivot.
                const progress_lines::Capture said(progress_lines::Echo::Keep);
                // If no estimate is possible, infos stays as it was created, while the pivot built
                // below receives its fallback keratometry.
                if (const auto k = calculate_keratometry_from_phoenix(p.x, p.y, p.z, &record))
                    exam.entry.infos = keratometry::ui_record(k->k_flat, k->k_steep, k->axis_flat, k->axis_steep,
                                                              k->exc_flat, k->exc_steep);
                exam.picture_notes = said.diagnostics();
            }
            build_pivot_noted(exam, p, json_file::Json(exam.patient_name.toStdString()), &record);
            exam.entry.data = {p.x, p.y, p.z};
            exam.entry.patient_name = exam.patient_name;
            reading.eyes.push_back(std::move(exam));
        },
        kFailure);
}

std::optional<reader_result::ReaderUIResult> process_phoenix_for_ui(const QString& filepath,
                                                                    const QString& patient_name,
                                                                    const QString& order_id,
                                                                    std::optional<reader_refusal::Reason>* why)
{
    using standard_pivot::PivotDevice;
    return reader_publish::publish(read_phoenix(filepath, patient_name), kFailure,
                                   [&](reader_publish::EyeExam& exam) -> std::optional<QString> {
        // The picture comes first: without it the function returns before any pivot is written.
        const auto image = reader_publish::thumbnail(exam, [](const reader_publish::EyeExam& e) {
            const auto& [x, y, z] = e.entry.data;
            return generate_topography_thumbnail(e.eye, x, y, z);
        });
        if (!image) return std::nullopt;
        exam.picture_notes.print();
        // One call writes both the named pivot and the working copy. The dereference relies on
        // working_copy_path having a path for this device and eye.
        reader_publish::write_pivot(
            exam, standard_pivot::pivot_file_path(PivotDevice::Phoenix, exam.patient_name, exam.eye, order_id),
            *standard_pivot::working_copy_path(PivotDevice::Phoenix, exam.eye));
        return image;
    }, why);
}

reader_publish::Reading read_phoenix_pivot(const QString& filepath, const QString& patient_name, const QString& eye)
{
    return reader_publish::read_quietly(
        [&](reader_publish::Reading& reading) {
            const PhoenixRecord record = read_phoenix_csv(filepath);
            const Points p = phoenix_to_cartesian(record);
            // One valid point is enough here, against 10 in read_phoenix, as no thumbnail is drawn
            // on this path.
            if (p.x.empty()) {
                say(QStringLiteral("[Phoenix] ❌ Aucun point valide dans ") + filepath);
                reading.refusal = reason(Code::TooFewPoints);
                return;
            }
            reader_publish::EyeExam exam;
            // The eye and name come from the caller and are not checked against the file's header.
            exam.eye = eye;
            exam.patient_name = patient_name;
            build_pivot_noted(exam, p, json_file::Json(patient_name.toStdString()), &record);
            reading.eyes.push_back(std::move(exam));
        },
        kFailure);
}

std::optional<json_file::Json> process_phoenix_for_differential_corrected(const QString& filepath,
                                                                          const QString& output_path,
                                                                          const QString& patient_name,
                                                                          const QString& eye)
{
    const auto pivot = reader_publish::publish_pivot(read_phoenix_pivot(filepath, patient_name, eye), output_path,
                                                     kFailure);
    if (!pivot) return std::nullopt;
    return pivot->to_json();
}

bool detect_phoenix(const QString& path)
{
    // The extension is tested first, so files with another ending are never opened.
    return path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive) && is_phoenix_csv(path);
}

// Quick look at no more than 100 lines for the words that mark an export, in any letter case. It
// is looser than the reader: a file accepted here can still be refused by read_phoenix_csv.
bool is_phoenix_csv(const QString& path)
{
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("⚠️ Erreur détection Phoenix: impossible d'ouvrir ") + path);
        return false;
    }
    // Lines longer than the reader takes end the look: the reader refuses
    // such a file anyway, and a file of one huge line is not read whole here.
    QByteArray head;
    for (int i = 0; i < 100 && !file.atEnd(); ++i) {
        // Two bytes above the limit leave room for a "\r\n", so a line of exactly the maximum
        // length is still read to its end.
        const QByteArray line = file.readLine(kTextShape.max_line_bytes + 2);
        head += line;
        if (line.size() > kTextShape.max_line_bytes && !line.endsWith('\n')) break;
    }
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(head.constData(), head.size(), &state);
    // remainingChars is not tested here, unlike in the reader: the look may stop in the middle of
    // a long line and cut a multi-byte character, which says nothing about the file's encoding.
    if (state.invalidChars > 0) {
        say(QStringLiteral("⚠️ Erreur détection Phoenix: texte non UTF-8 dans ") + path);
        return false;
    }
    const QString lower = text.toLower();
    auto has = [&](const char* word) { return lower.contains(QLatin1String(word)); };
    if (has("radii") && has("gaussian")) return true;
    return (has("patient_first_name") || has("patient_last_name")) && has("exam_eye") && has("radii");
}

}  // namespace phoenix_pivot
