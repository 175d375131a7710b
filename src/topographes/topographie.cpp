/*
 * Turns a Menicon XML export into a tangential map thumbnail and a keratometry record for each
 * eye. parse_both_eyes checks the file and hands each exam's Data element to read_exam_data;
 * import_from_file then converts the polar samples to plane points for draw_eye. The value range
 * shared by both eyes has to be gathered before the first picture is drawn, since it sets the
 * colours of both. Malformed input leaves as an exception, while a file without a usable exam
 * gives an empty result.
 */
#include "topographes/topographie.h"

#include "topographes/jet_colormap.h"
#include "topographes/map_drawing.h"
#include "topographes/reader_io.h"
#include "topographes/reader_result.h"
#include "topographes/xml_tree.h"
#include "utils/number_format.h"
#include "utils/numeric/scattered.h"
#include "utils/numeric/stats.h"
#include "utils/progress_lines.h"
#include "utils/temporary_files.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

namespace topographie {

using json_file::Json;
using reader_refusal::Code;

namespace {

// 33,554,432 bytes, enforced while the file is read, so it also bounds the XML tree built
// afterwards.
constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;
// Far above any device's sampling; bounds the triangulation's work.
constexpr int kMaxSamples = 1 << 20;
// These serve both as element names under Data and as keys of MeniconExam::grids. The lookups in
// import_from_file spell some of them out again, so both places must change together.
const char* const kGridNames[] = {"AxialCurvatures", "TangentialCurvatures", "PolarAngle", "PolarRadius"};

using progress_lines::say;

// A number as the export writes it; "nan" and "inf" are accepted because the
// device marks unmeasured samples with them, and such samples are dropped
// later. Anything else that is not a number is an error.
double sample_value(const QString& token)
{
    // The ordinary parse goes first; the word comparisons below see only the tokens it refuses.
    if (const auto v = number_format::parse_decimal(token)) return *v;
    const QString t = token.trimmed().toLower();
    // One leading sign is removed before comparing: "-inf" becomes "inf" with sign -1, while
    // "-nan" is plain NaN, its sign unused. A second sign stays in place and ends in the throw.
    const QString bare = t.startsWith(QLatin1Char('+')) || t.startsWith(QLatin1Char('-')) ? t.mid(1) : t;
    const double sign = t.startsWith(QLatin1Char('-')) ? -1.0 : 1.0;
    if (bare == QLatin1String("nan")) return std::numeric_limits<double>::quiet_NaN();
    if (bare == QLatin1String("inf") || bare == QLatin1String("infinity"))
        return sign * std::numeric_limits<double>::infinity();
    throw reader_io::ValueError(reader_refusal::reason(Code::NotANumber, token));
}

// A keratometry element: nothing when absent or empty, an error when it is
// not a finite number.
std::optional<double> optional_number(const xml_tree::Element& data, const QString& tag)
{
    const auto text = data.find_text(tag);
    // The emptiness test does not trim, so a text of blanks goes on to parse_number instead of
    // counting as absent.
    if (!text || text->isEmpty()) return std::nullopt;
    const auto v = reader_io::parse_number(*text);
    if (!v) throw reader_io::ValueError(reader_refusal::reason(Code::NotANumber, *text));
    return v;
}

// An absent element gives nothing, which merely leaves the grid without a shape. Text that is
// present must be a whole number that fits, so an empty one throws. Zero and negative counts pass
// here and are turned down by read_exam_data.
std::optional<long long> grid_count(const xml_tree::Element& grid, const QString& tag)
{
    const auto text = grid.find_text(tag);
    if (!text) return std::nullopt;
    bool ok = false;
    const long long n = text->trimmed().toLongLong(&ok);
    if (!ok) throw reader_io::ValueError(reader_refusal::reason(Code::NotAWholeNumber, *text));
    return n;
}

// Text for the progress line only. The map's key order puts "OD" before "OS".
QString paths_text(const std::map<QString, QString>& paths)
{
    Json j = Json::object();
    for (const auto& [eye, path] : paths) j[eye.toStdString()] = path.toStdString();
    return QString::fromStdString(json_file::dump(j, -1));
}

QString values_text(const std::map<QString, Json>& values)
{
    Json j = Json::object();
    for (const auto& [eye, record] : values) j[eye.toStdString()] = record;
    return QString::fromStdString(json_file::dump(j, -1));
}

// The eye's tangential radius map over its own value range, coloured over
// the range shared by both eyes (so the two maps compare), in a new PNG.
QString draw_eye(const QString& eye, const std::vector<double>& x, const std::vector<double>& y,
                 const std::vector<double>& t, double shared_lo, double shared_hi)
{
    namespace drawing = improved_topography_generator::drawing;
    const int nodes = 300;
    // Both iterators are dereferenced below, so x and y must not be empty; import_from_file throws
    // on an eye without samples before calling.
    const auto [x_lo, x_hi] = std::minmax_element(x.begin(), x.end());
    const auto [y_lo, y_hi] = std::minmax_element(y.begin(), y.end());
    const std::vector<double> xs = numeric::linspace(*x_lo, *x_hi, nodes);
    const std::vector<double> ys = numeric::linspace(*y_lo, *y_hi, nodes);
    QString error;
    auto grid = numeric::interpolate_on_grid(x, y, t, xs, ys, numeric::Interpolation::Cubic, &error);
    if (!grid) throw reader_io::ValueError(reader_refusal::reason(Code::InterpolationFailed, error));
    // Distance of the farthest sample from the origin. The node grid is a rectangle, so its
    // corners lie beyond the measured disc: with samples out to 4 mm, the corner (4, 4) is 5.66 mm
    // away and is emptied.
    double reach = 0;
    for (size_t i = 0; i < x.size(); ++i) reach = std::max(reach, std::hypot(x[i], y[i]));
    numeric::empty_outside_disc(*grid, xs, ys, reach);
    // Taken after the disc is cut, so emptied nodes have no say in the levels.
    const auto range = numeric::value_range(grid->values);
    if (!range) throw reader_io::ValueError(reader_refusal::reason(Code::NothingToDraw));
    const auto [lo, hi] = *range;

    drawing::Bands bands;
    bands.levels = drawing::nice_levels(lo, hi, 16);
    // N levels bound N - 1 bands, and each band takes the colour of its middle value. With a
    // shared range of 6 to 9, the band from 7 to 7.5 is coloured at (7.25 - 6) / 3, about 0.42 of
    // the scale. A shared range of no width uses 0 for each band, which avoids dividing by zero.
    for (size_t i = 0; i + 1 < bands.levels.size(); ++i) {
        const double mid = (bands.levels[i] + bands.levels[i + 1]) / 2;
        const QColor c = QColor::fromRgb(
            jet_colormap::jet(shared_hi > shared_lo ? (mid - shared_lo) / (shared_hi - shared_lo) : 0.0));
        // 90 % opacity over the white page.
        auto over_white = [](int channel) { return static_cast<int>(std::lround(0.9 * channel + 0.1 * 255)); };
        // A channel of 0 becomes 26 and one of 255 stays 255.
        bands.colours.push_back(qRgb(over_white(c.red()), over_white(c.green()), over_white(c.blue())));
    }

    // A 3-inch figure at 100 dpi less the compact layout's margins, equal
    // scales, cropped to the data.
    const int side = 270;
    // The picture is first drawn as a square whose side is the longer extent, centred on the data,
    // then cropped to the true proportions. For w = 8 and h = 6 the span is 8, so the crop is 270
    // by 203 pixels and starts 33 rows down.
    const double w = *x_hi - *x_lo, h = *y_hi - *y_lo;
    const double span = std::max(w, h);
    // The span divides the extents below, so zero has to stop here.
    if (!(span > 0)) throw reader_io::ValueError(reader_refusal::reason(Code::ZeroExtent));
    const drawing::View view{(*x_lo + *x_hi) / 2 - span / 2, (*y_lo + *y_hi) / 2 - span / 2, span};
    const QImage square = drawing::fill_picture(QSize(side, side), 100, view, *grid, xs, ys, bands);
    // The lower bound of 1 keeps a very thin extent from rounding to an empty picture.
    const int cw = std::clamp(static_cast<int>(std::lround(w / span * side)), 1, side);
    const int ch = std::clamp(static_cast<int>(std::lround(h / span * side)), 1, side);
    const QImage image = square.copy((side - cw) / 2, (side - ch) / 2, cw, ch);

    // A new file per import: a fixed name in the shared temporary folder
    // could be replaced by, or point to, somebody else's file.
    QString why;
    const auto path = temporary_files::save_png(image, QStringLiteral("topo_myah_%1_").arg(eye), QStringLiteral(".png"), &why);
    if (!path) throw std::runtime_error(("Impossible de créer l'image: " + why).toStdString());
    return *path;
}

}  // namespace

// Used by the import and by the diagnostics parser alike. A grid that is absent or has empty text
// is left out of the map rather than reported, so callers must look each one up before use.
MeniconExam read_exam_data(const xml_tree::Element& data)
{
    MeniconExam exam;
    exam.flat_k = optional_number(data, QStringLiteral("FlatK"));
    exam.steep_k = optional_number(data, QStringLiteral("SteepK"));
    exam.flat_angle = optional_number(data, QStringLiteral("FlatAngle"));
    exam.steep_angle = optional_number(data, QStringLiteral("SteepAngle"));
    for (const char* name : kGridNames) {
        const xml_tree::Element* grid = data.find(QLatin1String(name));
        if (!grid) continue;
        const auto text = grid->find_text(QStringLiteral("Data"));
        if (!text || text->isEmpty()) continue;
        MeniconGrid g;
        // Tokens between blanks, read one by one so that a huge text is
        // refused before it costs memory.
        const QString& t = *text;
        for (int i = 0, n = t.size(); i < n;) {
            while (i < n && t[i].isSpace()) ++i;
            const int start = i;
            while (i < n && !t[i].isSpace()) ++i;
            // Reached on trailing blanks, where no token is left. A text made only of blanks
            // therefore still stores a grid, with no values.
            if (i == start) break;
            // Tested before the token is converted and stored: exactly 1,048,576 values are
            // accepted, and one more is refused.
            if (static_cast<int>(g.values.size()) >= kMaxSamples)
                throw reader_io::ValueError(reader_refusal::reason(Code::MeniconTooManyValues, name));
            g.values.push_back(sample_value(t.mid(start, i - start)));
        }
        const auto cols = grid_count(*grid, QStringLiteral("Cols"));
        const auto rows = grid_count(*grid, QStringLiteral("Rows"));
        // A mismatch is no error; the values simply stay a plain list. Rows 50 and Cols 100 with
        // 5000 values give the shape (50, 100), with 4999 values none.
        if (rows && cols && *rows > 0 && *cols > 0 && *rows <= static_cast<long long>(g.values.size()) &&
            *rows * *cols == static_cast<long long>(g.values.size()))
            g.shape = std::make_pair(static_cast<int>(*rows), static_cast<int>(*cols));
        exam.grids[QLatin1String(name)] = std::move(g);
    }
    return exam;
}

std::map<QString, MeniconExam> parse_both_eyes(const QString& path)
{
    // A folder fails this test too and is reported as not found.
    if (!QFileInfo(path).isFile()) throw reader_io::FileNotFoundError(reader_refusal::reason(Code::FileNotFound, path));
    const xml_tree::Element root = xml_tree::parse(reader_io::read_file_bytes(path, kMaxFileBytes));
    std::map<QString, MeniconExam> exams;
    // Another root tag is not an error here: the empty map lets import_from_file report that
    // nothing was imported.
    if (root.tag != QLatin1String("MeniconExportation")) return exams;
    for (const xml_tree::Element* patient : root.find_all(QStringLiteral("MeniconPatient"))) {
        const auto eye_text = patient->find_text(QStringLiteral("Eye"));
        if (!eye_text || eye_text->isEmpty()) throw reader_io::ValueError(reader_refusal::reason(Code::MeniconEyeWithoutText));
        const QString eye = eye_text->trimmed();
        const xml_tree::Element* data = patient->find(QStringLiteral("Data"));
        // The match is exact, letter case included. An exam passed over here is never read, so a
        // bad number inside it raises nothing.
        if ((eye != QLatin1String("Right") && eye != QLatin1String("Left")) || !data) continue;

        exams[eye] = read_exam_data(*data);  // a later exam of the same eye wins
    }
    return exams;
}

// Exams that lack one of the three grids needed are skipped, so a returned result can hold one eye
// or even none; callers should look up the eye they want.
std::optional<MeniconImportResult> import_from_file(const QString& path, const MeniconImportContext* context)
{
    const auto exams = parse_both_eyes(path);
    if (exams.empty()) {
        say(QStringLiteral("Aucune donnée importée depuis ") + path);
        return std::nullopt;
    }

    // The ends start inverted, so the first positive finite value sets both. Eyes spanning 5 to 8
    // and 6.5 to 9 share 5 to 9. An exam counts here even if it is skipped later for want of a
    // polar grid.
    double shared_lo = INFINITY, shared_hi = -INFINITY;
    for (const auto& [side, exam] : exams) {
        const auto it = exam.grids.find(QStringLiteral("TangentialCurvatures"));
        if (it == exam.grids.end()) continue;
        for (double v : it->second.values)
            if (v > 0 && std::isfinite(v)) {
                shared_lo = std::min(shared_lo, v);
                shared_hi = std::max(shared_hi, v);
            }
    }
    // Still inverted means that no usable value was found in either eye.
    if (!(shared_lo <= shared_hi)) {
        shared_lo = 6;
        shared_hi = 12;
    }

    MeniconImportResult result;
    const std::pair<const char*, const char*> sides[] = {{"Right", "OD"}, {"Left", "OS"}};
    for (const auto& [side, code] : sides) {
        const auto found = exams.find(QLatin1String(side));
        if (found == exams.end()) continue;
        const MeniconExam& exam = found->second;
        const auto angle = exam.grids.find(QStringLiteral("PolarAngle"));
        const auto radius = exam.grids.find(QStringLiteral("PolarRadius"));
        const auto tangential = exam.grids.find(QStringLiteral("TangentialCurvatures"));
        // Skipping the eye here drops its keratometry as well as its picture.
        if (angle == exam.grids.end() || radius == exam.grids.end() || tangential == exam.grids.end()) continue;
        const auto& a = angle->second.values;
        const auto& r = radius->second.values;
        const auto& t = tangential->second.values;
        // The three lists are matched by index, so a differing count would pair a radius with
        // another sample's angle.
        if (a.size() != r.size() || r.size() != t.size())
            throw reader_io::ValueError(
                reader_refusal::reason(Code::MeniconUnequalGrids, side, a.size(), r.size(), t.size()));
        std::vector<double> x, y, z;
        for (size_t i = 0; i < t.size(); ++i) {
            // Polar to plane coordinates, with the angle in radians: radius 2 at pi/2 lands at (0,
            // 2).
            const double px = r[i] * std::cos(a[i]), py = r[i] * std::sin(a[i]);
            // The comparison is negated so that NaN fails it as well. A rejected sample is left
            // out of x, y and z together, which keeps the three aligned.
            if (!(t[i] > 0) || !std::isfinite(t[i]) || !std::isfinite(px) || !std::isfinite(py)) continue;
            x.push_back(px);
            y.push_back(py);
            z.push_back(t[i]);
        }
        // draw_eye needs at least one point.
        if (z.empty())
            throw reader_io::ValueError(reader_refusal::reason(Code::MeniconNoSample, side));
        const QString eye = QLatin1String(code);
        result.image_paths[eye] = draw_eye(eye, x, y, z, shared_lo, shared_hi);

        // Radius in millimetres to dioptres, at two decimals: 7.5 gives 45 and 7.8 gives 43.27. A
        // missing, zero or negative radius becomes null, so nothing is divided by zero.
        auto power = [](const std::optional<double>& radius_mm) {
            return radius_mm && *radius_mm > 0 ? Json(number_format::round_to_decimals(337.5 / *radius_mm, 2))
                                               : Json(nullptr);
        };
        // Angles pass through as stored; an angle of 0 stays 0 and is not taken for a missing one.
        auto plain = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
        using keratometry::Spelling;
        using keratometry::Value;
        Json values = Json::object();
        values[keratometry::key(Spelling::Camel, Value::KFlat)] = power(exam.flat_k);
        values[keratometry::key(Spelling::Camel, Value::KSteep)] = power(exam.steep_k);
        values[keratometry::key(Spelling::Camel, Value::AxisFlat)] = plain(exam.flat_angle);
        values[keratometry::key(Spelling::Camel, Value::AxisSteep)] = plain(exam.steep_angle);
        result.values[eye] = std::move(values);
    }

    say(QStringLiteral("Import XML (MYAH) réussi"));
    // The callbacks run in this order before the return, so an exception thrown by one of them
    // reaches the caller in place of the result.
    if (context) {
        if (context->integrate_topography_images) {
            context->integrate_topography_images(result.image_paths);
            if (context->fill_fields_from_myah_auto) context->fill_fields_from_myah_auto(result.values);
        }
        if (context->show_topography_images_in_inputs) context->show_topography_images_in_inputs(result.image_paths);
    }
    say(QStringLiteral("[Import MYAH] Images générées: ") + paths_text(result.image_paths));
    say(QStringLiteral("[Import MYAH] Valeurs extraites pour remplissage: ") + values_text(result.values));
    return result;
}

}  // namespace topographie
