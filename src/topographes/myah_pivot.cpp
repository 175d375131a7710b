/*
 * Turns one eye of a Topcon MYAH or Menicon XML export into map points, keratometry, a pivot in
 * JSON and a PNG thumbnail. read_myah_xml fills a MyahExam from the polar grids; myah_to_cartesian
 * and build_pivot both work from that exam, the first giving powers for the screen, the second the
 * heights for the pivot. read_myah gathers these results in memory, and process_myah_for_ui then
 * writes the pivot file and the thumbnail. Bad input is raised through fail as a MyahError
 * carrying a reason code. is_myah_export and summary_of work directly on a file, to recognise an
 * export and to describe it in a list.
 */
#include "topographes/myah_pivot.h"

#include "topographes/jet_colormap.h"
#include "topographes/map_drawing.h"
#include "topographes/reader_io.h"
#include "topographes/reader_publish.h"
#include "topographes/standard_pivot.h"
#include "topographes/xml_tree.h"
#include "utils/json_file.h"
#include "utils/numeric/scattered.h"
#include "utils/numeric/stats.h"
#include "utils/paths.h"
#include "utils/progress_lines.h"
#include "utils/temporary_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <iostream>

namespace myah_pivot {

using json_file::Json;

namespace {

// Used both for cells that are not numbers and as the missing-data marker when the file declares
// none, so under that default an unreadable height is treated as missing. In the curvature grid
// such a cell falls outside the accepted radii and is dropped.
constexpr double kMissingDefault = 1e6;
// Axes are degrees or radians; anything this large is a damaged value.
constexpr double kMaxAngle = 1e6;

using progress_lines::say;

using reader_refusal::Code;
using reader_refusal::reason;

// Being noreturn, it lets callers dereference an optional or pointer right after the check, with
// no else branch.
template <typename... Values>
[[noreturn]] void fail(Code code, const Values&... values)
{
    throw MyahError(reason(code, values...));
}

// A number element: absent reads as the default, present but empty or not
// a number fails.
double number_of(const xml_tree::Element& parent, const QString& tag, double absent)
{
    const auto text = parent.find_text(tag);
    if (!text) return absent;
    const auto value = reader_io::parse_number(*text);
    if (!value) fail(Code::NotANumber, *text);
    return *value;
}

// An absent element counts as 0, while text such as "12.0" is refused because toInt accepts whole
// numbers only. The upper bound holds before the value is used to size a grid.
int count_of(const xml_tree::Element& parent, const QString& tag)
{
    const auto text = parent.find_text(tag);
    if (!text) return 0;
    bool ok = false;
    const int value = text->trimmed().toInt(&ok);
    if (!ok) fail(Code::NotAWholeNumber, *text);
    if (value < 0 || value > kMaxGridSide) fail(Code::MyahDimension, tag, value, kMaxGridSide);
    return value;
}

// The form with a time is tried first; a bare day becomes midnight. Unreadable text gives nothing
// instead of failing the import, and the pivot then carries a null date.
std::optional<QDateTime> parse_date(const QString& text)
{
    QDateTime when = QDateTime::fromString(text, QStringLiteral("d/M/yyyy H:m:s"));
    if (when.isValid()) return when;
    const QDate day = QDate::fromString(text, QStringLiteral("d/M/yyyy"));
    if (day.isValid()) return QDateTime(day, QTime(0, 0));
    return std::nullopt;
}

QString shape_text(int rows, int cols) { return QStringLiteral("(%1, %2)").arg(rows).arg(cols); }

QString two_decimals(double v) { return QString::asprintf("%.2f", v); }

// QSaveFile writes beside the target and replaces it at commit, so a failed encoding or a full
// disk does not leave a half-written picture under the final name.
void write_png(const QImage& image, const QString& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit())
        fail(Code::ImageNotWritten, path, file.errorString());
}

}  // namespace

// The grid returned can be smaller than declared but not larger: for a declared 2x3, a text of 3x4
// is cropped to 2x3, while a text of 2x2 comes back as 2x2. The caller must compare the sizes
// before indexing by the declared ones.
numeric::Grid parse_data_grid(const QString& text, int rows, int cols)
{
    // Only the declared rows x cols are kept, so a text holding far more
    // cells than its declaration costs no memory; every line is still
    // measured, since rows of unequal length cannot form a grid.
    std::vector<std::vector<double>> lines;
    // -1 means that no line with cells has been seen yet, so the first such line sets the width
    // the others must match.
    int got_rows = 0, got_cols = -1;
    reader_io::for_each_field(text, [](QChar c) { return c == QLatin1Char('\n'); }, [&](QStringView line) {
        std::vector<double> cells;
        int count = 0;
        // Cells are counted as they are read: a line of millions of cells is
        // refused at the bound instead of being split whole.
        reader_io::for_each_field(line, [](QChar c) { return c == QLatin1Char('\t'); }, [&](QStringView cell) {
            const QStringView c = cell.trimmed();
            // Blank fields are not counted, so a trailing tab adds no column: "7.1", tab, "7.2",
            // tab counts as 2 cells.
            if (c.isEmpty()) return true;
            if (count >= kMaxGridSide) fail(Code::MyahRowTooLong, kMaxGridSide);
            if (got_rows < rows && count < cols)
                cells.push_back(reader_io::parse_number(c.toString()).value_or(kMissingDefault));
            ++count;
            return true;
        });
        // Blank lines, such as the one after a final line break, are not rows and do not trip the
        // width check.
        if (count == 0) return true;
        if (got_cols >= 0 && count != got_cols)
            fail(Code::MyahRowsUneven, got_cols, count);
        got_cols = count;
        if (got_rows < rows) lines.push_back(std::move(cells));
        ++got_rows;
        return true;
    });
    if (got_cols < 0) got_cols = 0;
    // A mismatch is only reported here, because surplus rows or columns are harmless once cropped;
    // refusing a short grid is left to the caller.
    if (got_rows != rows || got_cols != cols)
        say(QStringLiteral("[MYAH WARNING] Dimensions attendues: %1x%2, obtenues: %3")
                .arg(rows)
                .arg(cols)
                .arg(shape_text(got_rows, got_cols)));
    const int out_rows = std::min(rows, got_rows);
    // A text without any row gives a 0x0 grid whatever width was declared.
    const int out_cols = got_rows ? std::min(cols, got_cols) : 0;
    numeric::Grid grid(out_rows, out_cols);
    for (int r = 0; r < out_rows; ++r)
        for (int c = 0; c < out_cols; ++c) grid.at(r, c) = lines[static_cast<size_t>(r)][static_cast<size_t>(c)];
    return grid;
}

MyahExam read_myah_xml(const QString& path, const QString& eye)
{
    if (!QFileInfo(path).isFile()) throw reader_io::FileNotFoundError(reason(Code::FileNotFound, path));
    const QByteArray bytes = reader_io::read_file_bytes(path, kMaxFileBytes);
    xml_tree::Element root;
    try {
        root = xml_tree::parse(bytes);
    } catch (const xml_tree::ParseError& e) {
        // The parser's reason is wrapped, not replaced, so the cause of the XML failure stays
        // available under the import's own error type.
        throw MyahError(reader_refusal::wrapping(e.reason(), Code::MyahXmlInvalid));
    }

    MyahExam exam;
    exam.eye = eye;
    if (const xml_tree::Element* patient = root.find(QStringLiteral("Patient"))) {
        const QString last = patient->find_text(QStringLiteral("LastName")).value_or(QString());
        const QString first = patient->find_text(QStringLiteral("FirstName")).value_or(QString());
        exam.patient_name = (last + QLatin1Char(' ') + first).trimmed();
    } else {
        exam.patient_name = QStringLiteral("Inconnu");
    }

    auto tests = root.find_all(QStringLiteral("TopconCAPatientTest"));
    if (!tests.empty()) {
        say(QStringLiteral("[MYAH] Format détecté: Topcon MYAH"));
    } else {
        // The format line is printed even when no Menicon test exists either; an empty list is
        // caught below, when no test matches the eye.
        tests = root.find_all(QStringLiteral("MeniconPatient"));
        say(QStringLiteral("[MYAH] Format détecté: Menicon"));
    }
    // Every eye code other than "OS" selects the right eye.
    const QString side = eye == QLatin1String("OS") ? QStringLiteral("Left") : QStringLiteral("Right");
    const xml_tree::Element* test = nullptr;
    // The first test of the wanted side is taken and later ones for the same eye are ignored. The
    // text must match exactly, and a test without an Eye element never matches.
    for (const xml_tree::Element* t : tests)
        if (t->find_text(QStringLiteral("Eye")) == side) {
            test = t;
            break;
        }
    if (!test) {
        QStringList found;
        // The sides that were found go into the message, "?" standing for a test without an Eye
        // element.
        for (const xml_tree::Element* t : tests)
            found << t->find_text(QStringLiteral("Eye")).value_or(QStringLiteral("?"));
        fail(Code::MyahNoExam, eye, side, found.join(QStringLiteral(", ")));
    }

    if (const auto date = test->find_text(QStringLiteral("Date"))) exam.capture_date = parse_date(*date);
    const xml_tree::Element* data = test->find(QStringLiteral("Data"));
    if (!data) fail(Code::MyahNoData);

    // Despite their tags, FlatK and SteepK are used as radii in mm: 7.5 becomes 337.5 / 7.5 = 45
    // D. Zero, negative or absent radii give 0 D instead of a division by zero.
    const double flat_r = number_of(*data, QStringLiteral("FlatK"), 0);
    const double steep_r = number_of(*data, QStringLiteral("SteepK"), 0);
    double flat_angle = number_of(*data, QStringLiteral("FlatAngle"), 0);
    double steep_angle = number_of(*data, QStringLiteral("SteepAngle"), 0);
    if (std::abs(flat_angle) > kMaxAngle || std::abs(steep_angle) > kMaxAngle)
        fail(Code::MyahAngleOutOfRange);
    MyahKeratometry& k = exam.keratometry;
    k.k_flat = flat_r > 0 ? 337.5 / flat_r : 0.0;
    k.k_steep = steep_r > 0 ? 337.5 / steep_r : 0.0;
    // Small angles are radians: an axis below 10 degrees on both meridians
    // cannot be a real pair of principal meridians.
    if (std::abs(flat_angle) < 10 && std::abs(steep_angle) < 10) {
        // For example 1.5708 becomes 90 degrees. The test needs both angles to be small, so a true
        // axis of 5 degrees paired with 95 is left as degrees. Angles are not brought back into
        // 0-180.
        flat_angle = flat_angle * 180.0 / M_PI;
        steep_angle = steep_angle * 180.0 / M_PI;
    }
    k.axis_flat = flat_angle;
    k.axis_steep = steep_angle;
    const double ratio = steep_r > 0 ? std::abs(flat_r / steep_r) : 1.0;
    // The smaller radius is divided by the larger in either case, which keeps the root real. With
    // 7.8 flat and 7.5 steep the ratio is 1.04, its inverse squared 0.925, and the result about
    // 0.27. Equal radii, or a steep radius that is not positive, give 0; both meridians share the
    // value.
    const double e = ratio <= 1 ? std::sqrt(1 - ratio * ratio) : std::sqrt(1 - (1 / ratio) * (1 / ratio));
    k.exc_flat = e;
    k.exc_steep = e;

    const xml_tree::Element* height = data->find(QStringLiteral("CornealHeight"));
    if (!height) fail(Code::MyahNoHeight);
    const int cols = count_of(*height, QStringLiteral("Cols"));
    const int rows = count_of(*height, QStringLiteral("Rows"));
    // Multiplied in 64 bits so the product itself cannot overflow, and checked before either grid
    // is read.
    if (static_cast<qint64>(rows) * cols > kMaxGridCells)
        fail(Code::MyahGridTooLarge, rows, cols, kMaxGridCells);
    const QString missing_text = height->find_text(QStringLiteral("MissingDataValue")).value_or(QStringLiteral("1e6"));
    // A marker that is not a number falls back to the default, unlike the keratometry values,
    // which fail the import.
    const double missing = reader_io::parse_number(missing_text).value_or(kMissingDefault);

    const numeric::Grid elevation =
        parse_data_grid(height->find_text(QStringLiteral("Data")).value_or(QString()), rows, cols);
    const xml_tree::Element* tangential_el = data->find(QStringLiteral("TangentialCurvature"));
    if (!tangential_el) tangential_el = data->find(QStringLiteral("TangentialCurvatures"));
    // Without a curvature element the grid is all zeros: the exam still reads and its heights can
    // be exported, but no zero passes the radius filter, so there are no power points to draw. An
    // element whose text is empty is refused below instead.
    const numeric::Grid tangential =
        tangential_el ? parse_data_grid(tangential_el->find_text(QStringLiteral("Data")).value_or(QString()), rows, cols)
                      : numeric::Grid(rows, cols, 0.0);
    // The loops below index both grids by the declared rows and cols, so after this check and the
    // next one a short grid can no longer be read past its end.
    if (elevation.rows != rows || elevation.cols != cols)
        fail(Code::MyahElevationIncomplete, shape_text(elevation.rows, elevation.cols), shape_text(rows, cols));
    if (tangential.rows != rows || tangential.cols != cols)
        fail(Code::MyahTangentialSize, shape_text(tangential.rows, tangential.cols), shape_text(rows, cols));

    exam.rows = rows;
    exam.cols = cols;
    // One angle more than there are meridians, because the last, 2 pi, would repeat the first: 4
    // rows use 0, 90, 180 and 270 degrees.
    const std::vector<double> angles = numeric::linspace(0.0, 2 * M_PI, rows + 1);
    // Columns are rings evenly spaced from the centre to 3 mm, 31 columns giving steps of 0.1 mm.
    // Column 0 is therefore the same central point on every meridian.
    const std::vector<double> rings = numeric::linspace(0.0, 3.0, cols);
    const size_t cells = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    exam.x.resize(cells);
    exam.y.resize(cells);
    exam.elevation = elevation.values;
    exam.tangential = tangential.values;
    for (int m = 0; m < rows; ++m)
        for (int c = 0; c < cols; ++c) {
            // Cells run meridian by meridian, and x, y, elevation and tangential share this index.
            const size_t i = static_cast<size_t>(m) * cols + c;
            exam.x[i] = rings[static_cast<size_t>(c)] * std::cos(angles[static_cast<size_t>(m)]);
            exam.y[i] = rings[static_cast<size_t>(c)] * std::sin(angles[static_cast<size_t>(m)]);
            // Exact equality works because marker and cell are both parsed from text, so equal
            // numbers give equal doubles. Missing heights become NaN, the sign that later steps
            // test for; the curvature grid is left as read.
            if (exam.elevation[i] == missing)
                exam.elevation[i] = numeric::nan_value();
            else
                ++exam.valid_count;
        }
    return exam;
}

std::array<std::vector<double>, 3> myah_to_cartesian(const MyahExam& exam, bool curvature)
{
    std::array<std::vector<double>, 3> out;
    const auto& source = curvature ? exam.tangential : exam.elevation;
    // The shortest length bounds the loop, so an exam filled by hand with uneven vectors is not
    // read out of range.
    const size_t n = std::min({source.size(), exam.x.size(), exam.y.size()});
    for (size_t i = 0; i < n; ++i) {
        const double v = source[i];
        // Curvature keeps radii strictly between 5 and 12 mm, which are powers between 28.125 and
        // 67.5 D. The range is written as a negation so that NaN, which fails both comparisons, is
        // dropped too.
        if (curvature ? !(v > 5.0 && v < 12.0) : std::isnan(v)) continue;
        out[0].push_back(exam.x[i]);
        out[1].push_back(exam.y[i]);
        out[2].push_back(curvature ? 337.5 / v : v);
    }
    return out;
}

QString generate_topography_thumbnail(const std::vector<double>& x, const std::vector<double>& y,
                                      const std::vector<double>& z, const QString& eye, const QString& output_path)
{
    namespace drawing = improved_topography_generator::drawing;
    if (x.size() != y.size() || y.size() != z.size()) fail(Code::Unexpected, "x, y et z de longueurs différentes");
    std::vector<double> px, py, pz;
    double reach = 0;
    for (size_t i = 0; i < z.size(); ++i) {
        // One bad coordinate drops the whole point, since the extremes, percentiles and
        // interpolation below all need finite numbers.
        if (!std::isfinite(x[i]) || !std::isfinite(y[i]) || !std::isfinite(z[i])) continue;
        px.push_back(x[i]);
        py.push_back(y[i]);
        pz.push_back(z[i]);
        reach = std::max(reach, std::hypot(x[i], y[i]));
    }
    // Must precede the minmax_element calls, whose results are dereferenced and would be end
    // iterators on an empty list.
    if (pz.empty()) fail(Code::MyahNoPowerPoints);

    const int nodes = 150;
    const auto [x_lo, x_hi] = std::minmax_element(px.begin(), px.end());
    const auto [y_lo, y_hi] = std::minmax_element(py.begin(), py.end());
    const std::vector<double> xs = numeric::linspace(*x_lo, *x_hi, nodes);
    const std::vector<double> ys = numeric::linspace(*y_lo, *y_hi, nodes);
    QString error;
    auto grid = numeric::interpolate_on_grid(px, py, pz, xs, ys, numeric::Interpolation::Cubic, &error);
    if (!grid) fail(Code::InterpolationFailed, error);
    // The nodes fill a rectangle while the measured area is round: with points out to 3 mm, a
    // corner node lies about 4.24 mm from the centre. Nodes farther out than the farthest point
    // are blanked so that no colour is invented there.
    for (int r = 0; r < grid->rows; ++r)
        for (int c = 0; c < grid->cols; ++c)
            if (std::hypot(xs[static_cast<size_t>(c)], ys[static_cast<size_t>(r)]) > reach)
                grid->at(r, c) = numeric::nan_value();

    // The 2nd and 98th percentiles keep a few stray powers from stretching the scale. Percentiles
    // of 41 and 46 D are used as they are, while 30 and 60 D would be cut to 35 and 55.
    double lower = std::max(35.0, numeric::percentile(pz, 2));
    double upper = std::min(55.0, numeric::percentile(pz, 98));
    // Every power beyond one end of the 35-55 D window leaves the window
    // reversed; drawn over the swapped limits the map shows the whole cornea
    // at that end of the scale, which is what such a cornea is.
    if (upper < lower) std::swap(lower, upper);
    // Equal limits would make the colour step divide by zero. A map that is 43 D everywhere gets a
    // scale from 42.5 to 43.5.
    if (!(upper > lower)) {
        lower -= 0.5;
        upper += 0.5;
    }
    drawing::Bands bands;
    // 25 limits make 24 bands, each coloured by its middle: on a 41-46 D scale the first band sits
    // at 1/48 of the colour range.
    bands.levels = numeric::linspace(lower, upper, 25);
    for (size_t i = 0; i + 1 < bands.levels.size(); ++i) {
        const double mid = (bands.levels[i] + bands.levels[i + 1]) / 2;
        bands.colours.push_back(jet_colormap::jet((mid - lower) / (upper - lower)));
    }
    // Powers outside the limits take the end colours, so they stay visible instead of leaving
    // holes.
    bands.below = jet_colormap::jet(0.0);
    bands.above = jet_colormap::jet(1.0);

    // A 4-inch square at 100 dpi whose data limits (the circle's box) keep
    // the usual 5 % margins, cropped to the circle plus 0.02 inch.
    const int dpi = 100;
    // 4 inches at 100 dpi are 400 pixels; dividing by 1.1 takes off 5 % on either side and leaves
    // 364 for the circle. With the 2-pixel pad on each edge the picture is 368 pixels wide.
    const int side = static_cast<int>(std::lround(4.0 * dpi / 1.1));
    const int pad = 2;
    // reach is 0 when all points lie at the centre; a radius of 1 then keeps the scale from being
    // zero.
    const double radius = reach > 0 ? reach : 1.0;
    const double mm_per_px = 2 * radius / side;
    // The view is widened by the pad on each side, so its extent in mm matches the padded picture
    // and the drawn circle lines up with the data.
    const drawing::View view{-radius - pad * mm_per_px, -radius - pad * mm_per_px, 2 * radius + 2 * pad * mm_per_px};
    QImage image = drawing::fill_picture(QSize(side + 2 * pad, side + 2 * pad), dpi, view, *grid, xs, ys, bands);
    {
        // The inner block ends the painter before the image is saved, as Qt requires painting to
        // be finished first.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // A line of half a point, converted to pixels: 0.5 * 100 / 72 is about 0.7.
        painter.setPen(QPen(Qt::black, 0.5 * dpi / 72.0));
        painter.setBrush(Qt::NoBrush);
        const double centre = pad + side / 2.0;
        painter.drawEllipse(QPointF(centre, centre), side / 2.0, side / 2.0);
    }
    write_png(image, output_path);
    say(QStringLiteral("[MYAH] Miniature %1 générée: %2").arg(eye, output_path));
    return output_path;
}

namespace {

// One member of the pivot's top level, laid out as json_file::dump lays
// out a whole document with an indent of 2.
void append_member(std::string& out, const char* key, const Json& value, bool first)
{
    // Only the separator differs: every member after the first is preceded by a comma, so the
    // caller must pass true exactly once, for the opening member.
    out += first ? "\n  \"" : ",\n  \"";
    out += key;
    out += "\": ";
    json_file::append_dump(out, value, 2, false, 1);
}

// The MYAH pivot's text. The points are written straight out: a tree of
// tens of thousands of small objects would cost more than the text itself.
std::string build_pivot(const MyahExam& exam, const QString& patient_name, const QString& eye)
{
    Json patient = Json::object();
    patient["name"] = patient_name.toStdString();
    patient["capture_date"] =
        exam.capture_date ? Json(exam.capture_date->toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toStdString())
                          : Json(nullptr);
    patient["eye"] = eye.toStdString();
    const MyahKeratometry& k = exam.keratometry;
    Json keratometry = Json::object();
    // Keratometry values are stored as text with two decimals, not as JSON numbers: 337.5 / 7.8 is
    // written "43.27". Readers of the pivot must convert them.
    keratometry["k_flat"] = two_decimals(k.k_flat).toStdString();
    keratometry["k_steep"] = two_decimals(k.k_steep).toStdString();
    keratometry["axe_flat"] = two_decimals(k.axis_flat).toStdString();
    keratometry["axe_steep"] = two_decimals(k.axis_steep).toStdString();
    keratometry["exc_f"] = two_decimals(k.exc_flat).toStdString();
    keratometry["exc_s"] = two_decimals(k.exc_steep).toStdString();
    Json topograph = Json::object();
    // In the polar grid columns are rings and rows are meridians, so the row and column members
    // are null.
    topograph["ring_number"] = exam.cols;
    topograph["meridian_number"] = exam.rows;
    topograph["row_number"] = nullptr;
    topograph["col_number"] = nullptr;
    topograph["type"] = "polar";
    topograph["name"] = "MYAH";
    Json metadata = Json::object();
    metadata["created_by"] = "MYAH_Pivot";
    metadata["creation_date"] = standard_pivot::iso_now().toStdString();
    metadata["eye"] = eye.toStdString();
    // Counted while reading, with the same rule that skips NaN heights below, so it agrees with
    // the number of points written. Code that changes the heights afterwards must keep it in step.
    metadata["point_count"] = exam.valid_count;
    metadata["topograph_type"] = "MYAH";

    const size_t n = std::min({exam.elevation.size(), exam.x.size(), exam.y.size()});
    std::string out;
    // Room for about 96 bytes a point avoids repeated regrowth of a large string; it is an
    // estimate, not a limit.
    out.reserve(96 * n + 2048);
    out += '{';
    append_member(out, "version", "1", true);
    append_member(out, "patient", patient, false);
    append_member(out, "keratometry", keratometry, false);
    append_member(out, "topograph", topograph, false);
    append_member(out, "units", Json{{"distance", "mm"}, {"elevation", "mm"}, {"curvature", "D"}}, false);
    out += ",\n  \"points\": [";
    bool first = true;
    // Missing heights are left out, as JSON has no NaN. The comma therefore depends on whether a
    // point has been written, not on the index, since the first cells may be missing.
    for (size_t i = 0; i < n; ++i) {
        if (std::isnan(exam.elevation[i])) continue;
        out += first ? "\n    {\n      \"x\": " : ",\n    {\n      \"x\": ";
        first = false;
        json_file::append_number(out, exam.x[i]);
        out += ",\n      \"y\": ";
        json_file::append_number(out, exam.y[i]);
        out += ",\n      \"z\": ";
        json_file::append_number(out, exam.elevation[i]);
        out += "\n    }";
    }
    // With no point written the array closes on the same line, as "[]".
    out += first ? "]" : "\n  ]";
    append_member(out, "metadata", metadata, false);
    out += "\n}";
    return out;
}

// The folder is created first because the write needs it to exist. Each failure has its own code,
// so the message tells a folder that could not be made from a file that could not be written.
QString write_pivot(const std::string& pivot, const QString& output_path)
{
    const QString folder = QFileInfo(output_path).absolutePath();
    if (!QDir().mkpath(folder)) fail(Code::FolderNotCreated, folder);
    QString error;
    if (!json_file::write_file_atomic(output_path, QByteArray::fromStdString(pivot), 0644, &error))
        fail(Code::PivotNotWritten, output_path, error);
    return output_path;
}

// One prefix for both the reading and the publishing step, so failures of either read alike to the
// user.
const QString kFailure = QStringLiteral("❌ Erreur lors de l'import MYAH : ");

}  // namespace

QString export_myah_to_pivot(const MyahExam& exam, const QString& output_path, const QString& patient_name,
                             const QString& eye)
{
    return write_pivot(build_pivot(exam, patient_name, eye), output_path);
}

// The pivot is built here as text only; writing it is left to the publishing step, so a failed
// read leaves no pivot behind.
reader_publish::Reading read_myah(const QString& file_path, const QString& patient_name, const QString& eye)
{
    return reader_publish::read_quietly(
        [&](reader_publish::Reading& reading) {
            say(QStringLiteral("[MYAH Pivot] Import depuis : ") + file_path);
            const MyahExam exam = read_myah_xml(file_path, eye);
            reader_publish::EyeExam read;
            read.eye = eye;
            read.source = file_path;
            // A name given by the caller wins over the one in the file. It must be settled before
            // build_pivot, which copies it into the text.
            read.patient_name = patient_name.isEmpty() ? exam.patient_name : patient_name;
            read.device_pivot = build_pivot(exam, read.patient_name, eye);
            // The screen gets powers in dioptres from the curvature grid, while the pivot text
            // above holds heights in mm.
            read.entry.data = myah_to_cartesian(exam, true);
            const MyahKeratometry& k = exam.keratometry;
            read.entry.infos =
                keratometry::ui_record(k.k_flat, k.k_steep, k.axis_flat, k.axis_steep, k.exc_flat, k.exc_steep);
            read.entry.infos["Topographe"] = "MYAH";
            // Kept as a note and printed only once the thumbnail has been drawn.
            read.picture_notes.add(QStringLiteral("[MYAH] K flat: %1 D, K steep: %2 D")
                                       .arg(two_decimals(k.k_flat), two_decimals(k.k_steep)));
            reading.eyes.push_back(std::move(read));
        },
        kFailure);
}

// The pivot is written before the thumbnail, so when drawing fails the pivot stays on disk
// although the import reports a failure. The order id is not used.
std::optional<reader_result::ReaderUIResult> process_myah_for_ui(const QString& file_path,
                                                                 const QString& patient_name,
                                                                 const QString& /*order_id*/, const QString& eye,
                                                                 std::optional<reader_refusal::Reason>* why)
{
    return reader_publish::publish(read_myah(file_path, patient_name, eye), kFailure,
                                   [](reader_publish::EyeExam& read) -> std::optional<QString> {
        // The eye code becomes part of file names: only its letters and digits.
        const QString eye_part = standard_pivot::clean_name(read.eye);
        // Only the last extension is cut, "a.b.xml" giving "a.b". The pivot name comes from this
        // stem and the eye alone, so importing a file of the same name again for the same eye
        // replaces the earlier pivot.
        const QString stem = QFileInfo(read.source).completeBaseName();
        const QString pivot_path = write_pivot(
            *read.device_pivot,
            QDir::current().absoluteFilePath(QStringLiteral("data/pivots/MYAH/%1_%2.json").arg(stem, eye_part)));
        read.entry.infos["Pivot"] = pivot_path.toStdString();
        // A new file for every thumbnail: a fixed name in a shared folder
        // could be replaced by, or point to, somebody else's file.
        QString error;
        // This creates the file first to reserve its name; the drawing then replaces it under the
        // same path.
        const auto reserved = temporary_files::write_new({}, QStringLiteral("myah_%1_%2_").arg(stem, eye_part),
                                                         QStringLiteral(".png"), &error);
        if (!reserved) fail(Code::MyahThumbnailNotCreated, error);
        try {
            const auto& [x, y, z] = read.entry.data;
            generate_topography_thumbnail(x, y, z, read.eye, *reserved);
        } catch (...) {
            // Removes the reserved file so that a failed drawing leaves nothing behind, then
            // passes the error on unchanged.
            QFile::remove(*reserved);
            throw;
        }
        read.picture_notes.print();
        progress_lines::say(QStringLiteral("[MYAH] Import terminé pour ") + read.eye);
        return reserved;
    }, why);
}

bool is_myah_export(const QString& path)
{
    if (!path.endsWith(QStringLiteral(".XML"), Qt::CaseInsensitive) || QFileInfo(path).isDir()) return false;
    // The reader's own bounds come first: a document past them is refused
    // here (thrown, so that the import can say why no type fits).
    const QByteArray bytes = reader_io::read_file_bytes(path, kMaxFileBytes);
    reader_io::check_markup_runs(bytes, xml_tree::Limits{}.max_run_bytes);
    QXmlStreamReader xml(bytes);
    // The root decides which child counts, so a Topcon root holding only Menicon tests is not
    // recognised.
    QString wanted_child;
    bool found = false;
    // Tracks nesting so that the expected element counts only as a direct child of the root, not
    // deeper in the document.
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 1) {
                const QStringRef root = xml.name();
                if (root == QLatin1String("TopconCAExportFile"))
                    wanted_child = QStringLiteral("TopconCAPatientTest");
                else if (root == QLatin1String("MeniconExportation"))
                    wanted_child = QStringLiteral("MeniconPatient");
                else
                    return false;
            } else if (depth == 2 && xml.name() == wanted_child) {
                found = true;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    // The whole document must parse, not only its opening.
    return !xml.hasError() && found;
}

// Lets a folder be listed in spite of damaged files: what is_myah_export throws becomes a printed
// line and a plain no.
bool is_listed_export(const QString& path)
{
    try {
        return is_myah_export(path);
    } catch (const std::exception& e) {
        say(QStringLiteral("⚠️ Erreur détection MYAH: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

// A listing needs an entry even for a damaged file, so a failure to open or parse is printed and
// answered with the file's own name, both eyes and no date.
ExportSummary summary_of(const QString& path)
{
    const QString file_name = QFileInfo(path).fileName();
    const int dot = file_name.lastIndexOf('.');
    // A name whose only dot is the first character is kept whole, since cutting there would leave
    // it empty.
    const QString fallback_name = dot <= 0 ? file_name : file_name.left(dot);
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
        const xml_tree::Element root = xml_tree::parse(file.readAll());
        ExportSummary info;
        info.name = fallback_name;
        if (const auto* patient = root.find("Patient")) {
            const QString n = (patient->find_text("LastName").value_or(QString()) + " " +
                               patient->find_text("FirstName").value_or(QString()))
                                  .trimmed();
            if (!n.isEmpty()) info.name = n;
        }
        auto tests = root.find_all("TopconCAPatientTest");
        if (tests.empty()) tests = root.find_all("MeniconPatient");
        for (const auto* t : tests) {
            const QString eye = t->find_text("Eye").value_or(QString()).trimmed();
            // A side other than Right or Left gives an empty code and is skipped. Repeated tests
            // of one eye list it once, in document order.
            const QString code = eye == "Right" ? "OD" : eye == "Left" ? "OS" : QString();
            if (!code.isEmpty() && !info.eyes.contains(code)) info.eyes << code;
        }
        // When no side is recognised both eyes are offered, leaving it to the import to refuse the
        // one that has no test.
        if (info.eyes.isEmpty()) info.eyes = QStringList{"OD", "OS"};
        // The first readable date in document order is used, not the latest; tests with a blank or
        // unreadable date are passed over.
        for (const auto* t : tests) {
            const QString d = t->find_text("Date").value_or(QString()).trimmed();
            if (d.isEmpty()) continue;
            QDateTime when = QDateTime::fromString(d, "dd/MM/yyyy HH:mm:ss");
            // An unreadable day makes an invalid QDateTime, which the next check rejects; a valid
            // one without a time becomes midnight.
            if (!when.isValid()) when = QDateTime(QDate::fromString(d, "dd/MM/yyyy"), QTime(0, 0));
            if (when.isValid()) {
                info.date = when;
                break;
            }
        }
        return info;
    } catch (const std::exception& e) {
        say(QStringLiteral("⚠️ Erreur lecture XML MYAH: ") + QString::fromUtf8(e.what()));
        return {fallback_name, {"OD", "OS"}, std::nullopt};
    }
}

}  // namespace myah_pivot
