/*
 * Turns a pair of Pentacam text exports, one .CUR and one .ELE, into a power point cloud, a
 * keratometry estimate, a pivot and a PNG map. load_sections parses each file into named sections,
 * read_matrix turns numbered rows into a rectangle, and pentacam_to_cartesian joins both matrices
 * into x, y and dioptres. Within the matrices -1 marks a cell without data, and every stage tests
 * for exactly that value. The read_ functions only gather results in a Reading, while the process_
 * functions draw and publish them. Two cheaper checks, on file extensions and on the eye, serve
 * callers that do not need a full reading.
 */
#include "topographes/pentacam_pivot.h"
#include "topographes/reader_publish.h"
#include "topographes/standard_pivot.h"

#include "topographes/eye_from_name.h"
#include "topographes/improved_topography_generator.h"
#include "topographes/jet_colormap.h"
#include "topographes/map_drawing.h"
#include "topographes/reader_io.h"
#include "topographes/scan_names.h"
#include "utils/json_file.h"
#include "utils/number_format.h"
#include "utils/numeric/numeric.h"
#include "utils/progress_lines.h"
#include "utils/temporary_files.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextCodec>

#include <uchardet.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

// The standard pivots this reader writes.
namespace standard_pivot {
const PivotDevice PivotDevice::Pentacam{"Pentacam", "Pentacam_Pivot", GridKind::Cartesian, 0, 0, 141, 141, 95,
                                         "", "_OrderNoOrder", true, nullptr};
}  // namespace standard_pivot

namespace pentacam_pivot {

namespace {

using progress_lines::say;
using reader_refusal::Code;
using reader_refusal::reason;
using reader_refusal::refuse;

// Bytes after the section text that the device appends (a binary trailer).
constexpr int kTrailerBytes = 23;

// Section names and keys both pass through here, so lookups must use the converted spelling.
// "Curvature Matrix Sagittal (FRONT)" becomes "Curvature_Matrix_Sagittal_FRONT". Two spellings
// that differ only in the removed signs end up as the same key.
QString section_key(const QString& text)
{
    QString s = text;
    s.replace(QLatin1Char(' '), QLatin1Char('_'));
    s.remove(QLatin1Char('('));
    s.remove(QLatin1Char(')'));
    s.remove(QLatin1Char('/'));
    return s;
}

// The encoding is guessed from the bytes themselves. The charset name is copied into a QByteArray
// before the detector is deleted, because the returned pointer belongs to the detector.
QString decode(const QByteArray& bytes)
{
    QByteArray charset;
    if (uchardet_t detector = uchardet_new()) {
        if (uchardet_handle_data(detector, bytes.constData(), static_cast<size_t>(bytes.size())) == 0) {
            uchardet_data_end(detector);
            if (const char* name = uchardet_get_charset(detector)) charset = QByteArray(name);
        }
        uchardet_delete(detector);
    }
    // ASCII is a subset of UTF-8, so it takes the UTF-8 path, which also copes with a stray byte
    // beyond ASCII. The same fallback serves when nothing was detected or Qt has no codec of the
    // detected name.
    QTextCodec* codec = charset.isEmpty() || charset == "ASCII" ? nullptr : QTextCodec::codecForName(charset);
    if (!codec) codec = QTextCodec::codecForName("UTF-8");
    QString text = codec->toUnicode(bytes);
    // Bytes that do not decode are dropped.
    text.remove(QChar(0xFFFD));
    return text;
}

// Uses find rather than operator[], so asking for an absent section or key adds nothing to the
// map. An entry that is present but empty comes back as an empty string, which differs from
// nothing.
std::optional<QString> value_of(const SectionMap& sections, const QString& section, const QString& key)
{
    const auto s = sections.find(section);
    if (s == sections.end()) return std::nullopt;
    const auto k = s->second.find(key);
    if (k == s->second.end()) return std::nullopt;
    return k->second;
}

// An absent size means 141, but one that is present must be a whole number from 1 to
// kMaxMatrixSide; anything else refuses the file. The bound matters because read_matrix allocates
// and loops over this many rows.
int matrix_size(const SectionMap& ele, const QString& key)
{
    const auto text = value_of(ele, QStringLiteral("Elevation_Matrix_FRONT"), key);
    if (!text) return 141;
    bool ok = false;
    const int n = text->trimmed().toInt(&ok);
    if (!ok) refuse(Code::PentacamSizeNotNumber, key, *text);
    if (n < 1 || n > kMaxMatrixSide) refuse(Code::PentacamSizeOutOfRange, key, n, kMaxMatrixSide);
    return n;
}

// Rows 0..rows-1 of a section; a missing or empty row keeps its place as a
// row without data. scale converts every value except the -1 marker.
Matrix read_matrix(const SectionMap& sections, const QString& section, int rows, double scale)
{
    std::vector<std::vector<double>> read(static_cast<size_t>(rows));
    // Stays -1 until the first row with data fixes the width. Every later row with data must have
    // that same width.
    int cols = -1;
    for (int r = 0; r < rows; ++r) {
        const QString key = QStringLiteral("Matrix_%1").arg(r);
        const auto text = value_of(sections, section, key);
        if (!text) continue;
        std::vector<double> row;
        // The callback returns false once the row already holds kMaxMatrixSide values, which ends
        // in the refusal below instead of an ever longer row. A field that is not a number refuses
        // the whole file, quoting at most 40 characters of it.
        const bool within = reader_io::for_each_field(*text, reader_io::is_blank, [&](QStringView field) {
            if (row.size() >= static_cast<size_t>(kMaxMatrixSide)) return false;
            const QString value = field.toString();
            const auto v = number_format::parse_decimal(value);
            if (!v) refuse(Code::PentacamValueNotNumber, section, key, value.left(40));
            // The marker must escape scaling: -1 times 1/1000 would be -0.001, which later tests
            // against -1.0 would take for a real elevation.
            row.push_back(*v == -1.0 ? -1.0 : *v * scale);
            return true;
        });
        if (!within) refuse(Code::PentacamRowTooLong, section, key, kMaxMatrixSide);
        if (row.empty()) continue;
        if (cols >= 0 && static_cast<int>(row.size()) != cols)
            refuse(Code::PentacamRowsUneven, section, key);
        cols = static_cast<int>(row.size());
        read[static_cast<size_t>(r)] = std::move(row);
    }
    // When no row held data the width becomes 0 and all rows stay empty, which
    // pentacam_to_cartesian reports as no points. Otherwise the gaps are filled with markers, so
    // the result is rectangular and the size of its first row holds for all.
    if (cols < 0) cols = 0;
    for (auto& row : read)
        if (row.empty()) row.assign(static_cast<size_t>(cols), -1.0);
    return read;
}

// Python-style round to n decimals on the value as computed.
double round_to(double v, int decimals) { return number_format::round_to_decimals(v, decimals); }

double radians(double deg) { return deg * M_PI / 180.0; }

// The padded format is tried first, then the one without leading zeros, so "05-03-2020" and
// "5-3-2020" both give 5 March at midnight, local time. Text that fits neither gives an empty
// string, not an error.
QString capture_date_of(const QString& date)
{
    const QString text = date.trimmed();
    for (const char* format : {"dd-MM-yyyy", "d-M-yyyy"}) {
        const QDate d = QDate::fromString(text, QLatin1String(format));
        if (d.isValid()) return standard_pivot::iso_local(QDateTime(d, QTime(0, 0)));
    }
    return QString();
}

// Trimming the joined text removes the space left over when only one of the two names is present.
// With neither, the placeholder name is used.
QString header_name(const HeaderData& header)
{
    const QString joined = (header.first_name + QLatin1Char(' ') + header.last_name).trimmed();
    return joined.isEmpty() ? QStringLiteral("Unknown Patient") : joined;
}

// Absolute paths of one examination. Both cur and ele are filled whenever find_files returns a
// value.
struct ExamFiles {
    QString folder, cur, ele;
};

// Entries come sorted by name and each match overwrites the one before, so with a.CUR and b.CUR in
// the folder b.CUR is kept. Extensions match in any letter case, hidden files count, and
// subfolders are not searched.
std::optional<ExamFiles> find_files(const QString& folder)
{
    ExamFiles files;
    files.folder = folder;
    const QDir dir(folder);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        const QString name = entry.fileName();
        if (name.endsWith(QLatin1String(".CUR"), Qt::CaseInsensitive))
            files.cur = entry.absoluteFilePath();
        else if (name.endsWith(QLatin1String(".ELE"), Qt::CaseInsensitive))
            files.ele = entry.absoluteFilePath();
    }
    if (files.cur.isEmpty() || files.ele.isEmpty()) return std::nullopt;
    return files;
}

}  // namespace

// ------------------------------------------------------------------ files

namespace {

// The section map of a file; throws reader_refusal::Refused with the reason.
SectionMap load_sections(const QString& path)
{
    if (!QFileInfo(path).isFile()) refuse(Code::FileNotFound, path);
    QByteArray bytes = reader_io::read_text_file(path, kMaxFileBytes, kTextShape);
    // The trailer goes before decoding, so its binary bytes cannot sway the charset guess or end
    // up in the last value. A file shorter than the trailer simply becomes empty.
    bytes.chop(kTrailerBytes);

    SectionMap sections;
    std::map<QString, QString>* current = nullptr;
    // The text must outlive the loop below, since each line is a view into it. The raw bytes are
    // released early because the decoded copy is all that is needed from here.
    const QString text = decode(bytes);
    bytes.clear();
    size_t entries = 0;
    reader_io::for_each_field(text, [](QChar c) { return c == QLatin1Char('\n'); }, [&](QStringView raw) {
        const QStringView line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) return true;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = section_key(line.mid(1, line.size() - 2).toString());
            // A section that appears twice starts afresh: the entries of the earlier one are
            // dropped, not merged with the new ones.
            current = &sections[name];
            current->clear();
            return true;
        }
        // Only the first equals sign splits the line, so "a=b=c" stores "b=c" under "a". Lines
        // without one, or ahead of the first section header, are skipped.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!current || eq < 0) return true;
        // Counts lines stored over the whole file, so a repeated key counts each time even though
        // only its last value is kept. The refusal leaves through the exception and no partial map
        // is returned.
        if (++entries > kMaxEntries) refuse(Code::PentacamTooManyEntries, kMaxEntries);
        (*current)[section_key(line.left(eq).trimmed().toString())] = line.mid(eq + 1).trimmed().toString();
        return true;
    });
    return sections;
}

void say_load_failure(const QString& path, const QString& why)
{
    say(QStringLiteral("[PENTACAM] Erreur chargement fichier %1: %2").arg(path, why));
}

// The sections of one of the two files; a file that gives none refuses
// the examination, naming the file and why.
SectionMap load_exam_file(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    SectionMap sections;
    // The failure is printed with the full path and then thrown again, wrapped so that the refusal
    // names just the file and keeps the underlying reason.
    try {
        sections = load_sections(path);
    } catch (const std::exception& e) {
        say_load_failure(path, QString::fromUtf8(e.what()));
        throw reader_refusal::Refused(
            reader_refusal::wrapping(reader_refusal::reason_of(e), Code::PentacamUnloadable, name));
    }
    // A file that parses but has no section header gives an empty map. It is refused here, because
    // the later lookups would treat every entry as merely absent and fall back to defaults.
    if (sections.empty())
        throw reader_refusal::Refused(
            reader_refusal::wrapping(reason(Code::PentacamNoSections), Code::PentacamUnloadable, name));
    return sections;
}

}  // namespace

// Same parsing as for an examination, but a failure is printed and returned as nothing instead of
// thrown. A file without sections counts as success here and gives an empty map.
std::optional<SectionMap> load_TOMLlike_file(const QString& path)
{
    try {
        return load_sections(path);
    } catch (const std::exception& e) {
        say_load_failure(path, QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

// The .ELE file supplies the patient, the date, the matrix size and the elevation; the .CUR file
// supplies only the curvature. Either file failing to load throws, so the caller never gets half
// an examination.
PentacamFiles read_pentacam_files(const QString& cur_path, const QString& ele_path)
{
    const SectionMap cur = load_exam_file(cur_path);
    const SectionMap ele = load_exam_file(ele_path);
    PentacamFiles files;
    const QString patient = QStringLiteral("PATIENT");
    // The first spelling present wins, even if its value is empty. The text is kept raw, and
    // detect_eye decides later what it means.
    for (const char* key : {"Eye", "eye", "EYE", "Oeil", "OEIL"}) {
        if (const auto v = value_of(ele, patient, QLatin1String(key))) {
            files.header.eye = *v;
            break;
        }
    }
    files.header.first_name = value_of(ele, patient, QStringLiteral("FirstName")).value_or(QString());
    files.header.last_name = value_of(ele, patient, QStringLiteral("LastName")).value_or(QString());
    QString date = value_of(ele, QStringLiteral("EXAMINATION"), QStringLiteral("Date")).value_or(QString());
    while (date.startsWith(QLatin1Char('\r'))) date.remove(0, 1);
    while (date.endsWith(QLatin1Char('\r'))) date.chop(1);
    files.header.date = date;

    matrix_size(ele, QStringLiteral("Matrixsize_X"));  // checked, not used for reading
    // The row count of the .ELE file is used for both matrices, so that row r and column c mean
    // the same place in each. Rows the .CUR file lacks come back as markers.
    const int rows = matrix_size(ele, QStringLiteral("Matrixsize_Y"));
    files.elevation = read_matrix(ele, QStringLiteral("Elevation_Matrix_FRONT"), rows, 1.0 / 1000.0);
    files.curvature = read_matrix(cur, QStringLiteral("Curvature_Matrix_Sagittal_FRONT"), rows, 1.0);
    return files;
}

// ------------------------------------------------------------------ points

std::optional<Points> pentacam_to_cartesian(const Matrix& curvature, const Matrix& elevation)
{
    const size_t rows = curvature.size();
    const size_t cols = rows ? curvature.front().size() : 0;
    if (cols == 0) return std::nullopt;
    // An elevation matrix with no rows is caught by the first test, since rows is at least 1 here,
    // so front() is not reached on an empty matrix. A larger elevation matrix is accepted and its
    // excess ignored.
    if (elevation.size() < rows || elevation.front().size() < cols)
        refuse(Code::PentacamElevationSmaller, elevation.size(), elevation.empty() ? 0 : elevation.front().size(), rows,
               cols);
    Points p;
    // Positions are measured from half the matrix size in steps of 0.1. With 141 columns half_c is
    // 70.5, so column 0 lies at x = -7.05 and column 140 at 6.95; build_pivot inverts this formula
    // to find the cell again.
    const double half_r = static_cast<double>(rows) / 2.0, half_c = static_cast<double>(cols) / 2.0;
    for (size_t r = 0; r < rows; ++r) {
        for (size_t c = 0; c < cols; ++c) {
            const double cur = curvature[r][c];
            // A cell needs data in both matrices. The negated comparison also rejects zero and
            // NaN, ahead of the division.
            if (cur == -1.0 || elevation[r][c] == -1.0 || !(cur > 0)) continue;
            // Converts a radius in mm to power in dioptres: 7.5 mm gives 45 D. The open range 25
            // to 65 D keeps radii between about 5.19 and 13.5 mm.
            const double d = 337.5 / cur;
            if (!(d > 25 && d < 65)) continue;
            p.x.push_back((static_cast<double>(c) - half_c) / 10.0);
            p.y.push_back((static_cast<double>(r) - half_r) / 10.0);
            p.z.push_back(d);
        }
    }
    if (p.x.empty()) return std::nullopt;
    return p;
}

// ------------------------------------------------------------------ keratometry

std::optional<double> calculate_eccentricity_pentacam(const std::vector<double>& x, const std::vector<double>& y,
                                                      const std::vector<double>& z, double angle_rad,
                                                      double band_width)
{
    // The absolute value tested below is a point's distance from the line through the origin at
    // this angle. The strip therefore reaches band_width to either side of the line and covers
    // both halves of the meridian.
    const double ca = std::cos(angle_rad), sa = std::sin(angle_rad);
    double sum_a = 0, sum_p = 0;
    int n_a = 0, n_p = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        if (!(std::abs(y[i] * ca - x[i] * sa) < band_width) || !(z[i] > 0)) continue;
        const double r = std::hypot(x[i], y[i]);
        // Only two zones count: the centre up to radius 1, and the ring from 5 to 6. Points
        // between them or farther out are ignored.
        if (r <= 1.0) {
            sum_a += z[i];
            ++n_a;
        } else if (r >= 5.0 && r <= 6.0) {
            sum_p += z[i];
            ++n_p;
        }
    }
    // Fewer than three points in either zone gives nothing, which the caller can replace. That is
    // distinct from the 0.0 returned at the end, which means the periphery is at least as steep as
    // the centre.
    if (n_a < 3 || n_p < 3) return std::nullopt;
    const double d_a = sum_a / n_a, d_p = sum_p / n_p;
    if (d_a > d_p && d_a > 0) {
        // With a central mean of 45 D and a peripheral mean of 36 D the ratio is 0.8, so e2 is
        // 0.36 and the eccentricity 0.6.
        const double e2 = 1.0 - (d_p / d_a) * (d_p / d_a);
        if (e2 > 0) return std::clamp(std::sqrt(e2), 0.0, 1.0);
    }
    return 0.0;
}

std::optional<Keratometry> calculate_keratometry_pentacam(const std::vector<double>& x, const std::vector<double>& y,
                                                          const std::vector<double>& z)
{
    if (x.empty()) return std::nullopt;
    // The power estimate uses only points within radius 1.5. The eccentricities further down go
    // back to the full cloud, because they need the ring from 5 to 6.
    std::vector<size_t> central;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::hypot(x[i], y[i]) <= 1.5) central.push_back(i);
    if (central.size() < 10) {
        say(QStringLiteral("[PENTACAM] Pas assez de points en zone centrale"));
        return std::nullopt;
    }
    std::optional<double> best, lowest;
    double steep_dir = 0;
    // Tries 180 directions from 0 to 180 degrees inclusive, hence steps of 180/179, about 1.006
    // degrees. The last direction is the same line as the first.
    for (int j = 0; j < 180; ++j) {
        const double a_deg = j * 180.0 / 179.0;
        const double a = radians(a_deg);
        const double ca = std::cos(a), sa = std::sin(a);
        double sum = 0;
        int n = 0;
        for (size_t i : central) {
            if (std::abs(y[i] * ca - x[i] * sa) < 0.2) {
                sum += z[i];
                ++n;
            }
        }
        // A direction needs at least four central points in its strip to count, so that one or two
        // cells cannot set the extreme.
        if (n <= 3) continue;
        const double mean = sum / n;
        // The strict comparison keeps the first direction when means are equal. Whenever best is
        // set lowest is set too, so testing best alone is enough after the loop.
        if (!best || mean > *best) {
            best = mean;
            steep_dir = a_deg;
        }
        if (!lowest || mean < *lowest) lowest = mean;
    }
    if (!best) return std::nullopt;

    const double k_steep = *best, k_flat = *lowest;
    const double axis_steep = steep_dir;
    // The flat axis is defined as perpendicular to the steep one: a steep axis of 120 gives 30. It
    // is not the direction in which the lowest mean was found, so k_flat and axis_flat may come
    // from different meridians.
    const double axis_flat = std::fmod(axis_steep + 90.0, 180.0);
    auto exc_steep = calculate_eccentricity_pentacam(x, y, z, radians(axis_steep));
    auto exc_flat = calculate_eccentricity_pentacam(x, y, z, radians(axis_flat));
    // A meridian without enough points borrows the other's eccentricity. Only when both lack them
    // is 0.5 used, and that is printed.
    if (!exc_steep && exc_flat) exc_steep = exc_flat;
    if (!exc_flat && exc_steep) exc_flat = exc_steep;
    if (!exc_steep && !exc_flat) {
        say(QStringLiteral("[PENTACAM] ⚠️ Excentricités par défaut (pas assez de données périphériques)"));
        exc_steep = exc_flat = 0.5;
    }
    Keratometry k;
    k.k_steep = round_to(k_steep, 2);
    k.k_flat = round_to(k_flat, 2);
    // The radii are computed from the unrounded powers, so the rounding to two decimals does not
    // carry over into the millimetre values.
    k.k_steep_mm = round_to(337.5 / k_steep, 3);
    k.k_flat_mm = round_to(337.5 / k_flat, 3);
    k.axis_steep = number_format::round_half_even(axis_steep);
    k.axis_flat = number_format::round_half_even(axis_flat);
    k.exc_steep = round_to(*exc_steep, 2);
    k.exc_flat = round_to(*exc_flat, 2);
    return k;
}

// ------------------------------------------------------------------ eye

QString detect_eye(const QString& eye_text, const QString& folder_name, const QString& cur_name,
                   const QString& ele_name)
{
    // The file's own field decides first, but only in these exact spellings; "right" in lower
    // case, for instance, falls through to the names.
    if (eye_text == QLatin1String("Right") || eye_text == QLatin1String("OD") || eye_text == QLatin1String("R"))
        return QStringLiteral("OD");
    if (eye_text == QLatin1String("Left") || eye_text == QLatin1String("OS") || eye_text == QLatin1String("L"))
        return QStringLiteral("OS");
    // The underscores keep the three names apart, so that a code ending one name does not run into
    // the start of the next. OD is the answer when the names say nothing either.
    const QString names = folder_name + QLatin1Char('_') + cur_name + QLatin1Char('_') + ele_name;
    return eye_from_name::detect(names, eye_from_name::Codes | eye_from_name::English | eye_from_name::Letters,
                                 eye_from_name::Priority::Left)
        .value_or(QStringLiteral("OD"));
}

// ------------------------------------------------------------------ pivot

namespace {

// The eye's pivot; a fallback its keratometry had to take is said.
standard_pivot::StandardPivot build_pivot(const QString& eye, const std::vector<double>& x,
                                          const std::vector<double>& y, const std::vector<double>& z,
                                          const Matrix& elevation, const HeaderData& header)
{
    standard_pivot::PivotKeratometry kera;
    // The pivot takes the radii in mm, not the powers. If the estimate fails the pivot is still
    // built on fallback values, so a caller that must not accept those has to check the
    // keratometry itself, as read_pentacam does.
    if (const auto k = calculate_keratometry_pentacam(x, y, z)) {
        kera.k_flat = k->k_flat_mm;
        kera.k_steep = k->k_steep_mm;
        kera.axe_flat = k->axis_flat;
        kera.axe_steep = k->axis_steep;
        kera.exc_f = k->exc_flat;
        kera.exc_s = k->exc_steep;
    } else {
        say(QStringLiteral("[PENTACAM] ⚠️ Kératométrie indisponible, valeurs par défaut"));
        kera = standard_pivot::PivotKeratometry::fallback(180);
    }

    std::vector<standard_pivot::PivotPoint> points;
    for (size_t i = 0; i < x.size() && i < y.size() && i < z.size(); ++i) {
        // Points from pentacam_to_cartesian already meet this range. The test matters for
        // export_pentacam_to_pivot, whose caller supplies the points.
        if (!(z[i] > 25 && z[i] < 65)) continue;
        standard_pivot::PivotPoint p;
        p.x = x[i];
        p.y = y[i];
        p.radius = std::sqrt(x[i] * x[i] + y[i] * y[i]);
        p.theta = std::atan2(y[i], x[i]);
        // atan2 gives angles from -pi to pi; adding a full turn to the negative ones makes them
        // run from 0 to 2 pi, so -pi/2 becomes 3 pi/2.
        if (p.theta < 0) p.theta += 2 * M_PI;
        p.curvature = z[i];
        // Cell indexes of a 141 x 141 matrix, truncated toward zero.
        p.col = static_cast<int>(std::trunc(10.0 * x[i] + 70.5));
        // Inverse of the position formula for 141 rows: y = 0.95 gives 9.5 + 70.5, row 80.
        p.row = static_cast<int>(std::trunc(10.0 * y[i] + 70.5));
        p.elevation = 0.0;
        // The sign is tested before the cast to size_t, which would turn a negative index into a
        // huge one. A point outside the matrix, or on a cell without data, keeps elevation 0.
        if (p.row >= 0 && p.col >= 0 && static_cast<size_t>(p.row) < elevation.size() &&
            static_cast<size_t>(p.col) < elevation[static_cast<size_t>(p.row)].size()) {
            const double e = elevation[static_cast<size_t>(p.row)][static_cast<size_t>(p.col)];
            if (e != -1.0) p.elevation = e;
        }
        points.push_back(p);
    }

    return standard_pivot::make_pivot(standard_pivot::PivotDevice::Pentacam, header_name(header), eye, kera,
                                      std::move(points), capture_date_of(header.date));
}

const QString kFailure = QStringLiteral("❌ Erreur traitement Pentacam: ");

QString differential_failure(const QString& eye)
{
    return QStringLiteral("❌ Erreur processing Pentacam pour %1: ").arg(eye);
}

}  // namespace

// Builds and writes in one call, for a caller that already holds the points. write_pivot works on
// an EyeExam, so a temporary one carries the pivot.
standard_pivot::StandardPivot export_pentacam_to_pivot(const QString& eye, const std::vector<double>& x,
                                                       const std::vector<double>& y, const std::vector<double>& z,
                                                       const Matrix& elevation, const HeaderData& header,
                                                       const QString& file_name)
{
    reader_publish::EyeExam exam;
    exam.pivot = build_pivot(eye, x, y, z, elevation, header);
    reader_publish::write_pivot(exam, file_name);
    return *exam.pivot;
}

// ------------------------------------------------------------------ thumbnail

std::optional<QString> generate_pentacam_thumbnail(const std::vector<double>& x, const std::vector<double>& y,
                                                   const std::vector<double>& z, const QString& output_path,
                                                   QSize size)
{
    // The minima and maxima below are dereferenced directly, so an empty cloud must leave here.
    // Unequal lengths would make the coordinates and powers disagree.
    if (x.empty() || x.size() != y.size() || x.size() != z.size()) return std::nullopt;
    if (size.width() < 1 || size.height() < 1 || size.width() > 4000 || size.height() > 4000) return std::nullopt;
    const auto [xmin, xmax] = std::minmax_element(x.begin(), x.end());
    const auto [ymin, ymax] = std::minmax_element(y.begin(), y.end());
    const auto [zmin, zmax] = std::minmax_element(z.begin(), z.end());

    const auto xs = numeric::linspace(*xmin, *xmax, 200);
    const auto ys = numeric::linspace(*ymin, *ymax, 200);
    QString error;
    auto grid = numeric::interpolate_on_grid(x, y, z, xs, ys, numeric::Interpolation::Cubic, &error);
    if (!grid) {
        say(QStringLiteral("[PENTACAM] Erreur miniature: ") + error);
        return std::nullopt;
    }
    numeric::Grid smooth = numeric::gaussian_filter(*grid, 1.5, numeric::EmptyCells::Spread);
    // Grid nodes farther from the origin than the farthest data point are blanked, so the map ends
    // in a circle and not at the square grid's corners. This follows the smoothing so that values
    // the filter leaves out there go as well.
    double reach = 0;
    for (size_t i = 0; i < x.size(); ++i) reach = std::max(reach, std::hypot(x[i], y[i]));
    for (int r = 0; r < smooth.rows; ++r)
        for (int c = 0; c < smooth.cols; ++c)
            if (std::hypot(xs[static_cast<size_t>(c)], ys[static_cast<size_t>(r)]) > reach)
                smooth.at(r, c) = numeric::nan_value();

    namespace drawing = improved_topography_generator::drawing;
    double lo = *zmin, hi = *zmax;
    // With one single power everywhere the levels would all coincide; the tiny width keeps them
    // increasing.
    if (!(hi > lo)) hi = lo + 1e-6;
    // 30 levels from the smallest to the largest power: 29 bands of jet.
    drawing::Bands bands;
    bands.levels = numeric::linspace(lo, hi, 30);
    // Each band takes the colour at its middle: the first at 0.5/29, about 0.017, the last at
    // 28.5/29, about 0.983.
    for (int i = 0; i < 29; ++i) bands.colours.push_back(jet_colormap::jet((i + 0.5) / 29.0));
    // The cubic surface may overshoot the data range a little; such nodes take
    // the end colours rather than showing as holes.
    bands.below = bands.colours.front();
    bands.above = bands.colours.back();
    // Data ranges widened by 20 % on each side, at equal scales.
    double span = 1.4 * std::max(*xmax - *xmin, *ymax - *ymin);
    // The span is zero when all the points share one position. The view needs some width, so 1 is
    // used, centred on that position.
    if (!(span > 0)) span = 1.0;
    const drawing::View view{(*xmin + *xmax) / 2 - span / 2, (*ymin + *ymax) / 2 - span / 2, span};
    const int dpi = 100;
    QImage image = drawing::fill_picture(size, dpi, view, smooth, xs, ys, bands);
    drawing::draw_contours(image, dpi, view, smooth, xs, ys, drawing::nice_levels(lo, hi, 10), 0.5, 0.3);
    if (image.isNull()) {
        say(QStringLiteral("[PENTACAM] Erreur miniature: dessin impossible"));
        return std::nullopt;
    }

    QString path;
    // An empty path asks for a temporary file, whose name is known only from the return value.
    if (output_path.isEmpty()) {
        QString save_error;
        const auto saved =
            temporary_files::save_png(image, QStringLiteral("pentacam_thumb_"), QStringLiteral(".png"), &save_error);
        if (!saved) {
            say(QStringLiteral("[PENTACAM] Erreur miniature: ") + save_error);
            return std::nullopt;
        }
        path = *saved;
    } else {
        // QSaveFile writes to a temporary file and puts it in place on commit, so a failed save
        // leaves a picture already at that path untouched.
        QSaveFile file(output_path);
        if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
            say(QStringLiteral("[PENTACAM] Erreur miniature: ") + file.errorString());
            return std::nullopt;
        }
        path = output_path;
    }
    say(QStringLiteral("[PENTACAM] Miniature générée: ") + path);
    return path;
}

// ------------------------------------------------------------------ entries

namespace {

struct FolderExam {
    ExamFiles files;
    PentacamFiles data;
    Points points;
};

// The folder's two files and their points; nothing, with the reading
// refused, when there are none (no_data: the reason when no cell holds data).
std::optional<FolderExam> read_folder(const QString& folder, const reader_refusal::Reason& no_data,
                                      reader_publish::Reading& reading)
{
    // Missing files and an empty cloud are recorded as refusals in the reading and return nothing.
    // A file that cannot be read or has bad contents throws instead, so callers must be ready for
    // both.
    const auto files = find_files(folder);
    if (!files) {
        reading.refuse(QStringLiteral("❌ "), reason(Code::PentacamFilesMissing));
        return std::nullopt;
    }
    PentacamFiles data = read_pentacam_files(files->cur, files->ele);
    auto points = pentacam_to_cartesian(data.curvature, data.elevation);
    if (!points) {
        reading.refuse(QStringLiteral("❌ "), no_data);
        return std::nullopt;
    }
    return FolderExam{*files, std::move(data), std::move(*points)};
}

}  // namespace

// Accepts the examination folder or a file inside it. In either case the folder is searched for
// the pair, so a path to one file only says where to look.
reader_publish::Reading read_pentacam(const QString& filepath, const QString& patient_name)
{
    return reader_publish::read_quietly(
        [&](reader_publish::Reading& reading) {
            const QFileInfo info(filepath);
            const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
            const auto found = read_folder(folder, reason(Code::PentacamNoData), reading);
            if (!found) return;
            const auto& [files, data, points] = *found;
            reader_publish::EyeExam exam;
            exam.eye = detect_eye(data.header.eye, QFileInfo(folder).fileName(), QFileInfo(files.cur).fileName(),
                                  QFileInfo(files.ele).fileName());
            exam.patient_name = !patient_name.isEmpty() ? patient_name : header_name(data.header);

            // The pivot's keratometry is the same estimate: what it says is
            // said again when the pivot is written.
            std::optional<Keratometry> kera;
            {
                const progress_lines::Capture estimate(progress_lines::Echo::Keep);
                kera = calculate_keratometry_pentacam(points.x, points.y, points.z);
                exam.pivot_notes = estimate.diagnostics();
            }
            exam.pivot_notes.print();
            // Without an estimate the reading ends here, so this entry does not produce a pivot on
            // fallback values. read_pentacam_pivot has no such check and accepts them.
            if (!kera) {
                reading.refusal = reason(Code::PentacamNoKeratometry);
                return;
            }
            {
                const progress_lines::Capture quiet(progress_lines::Echo::Keep);
                exam.pivot = build_pivot(exam.eye, points.x, points.y, points.z, data.elevation, data.header);
            }
            // The interface record takes powers in dioptres, whereas the pivot built above holds
            // the radii in mm from the same estimate.
            exam.entry.infos = keratometry::ui_record(kera->k_flat, kera->k_steep, kera->axis_flat, kera->axis_steep,
                                                      kera->exc_flat, kera->exc_steep);
            exam.entry.data = {points.x, points.y, points.z};
            reading.eyes.push_back(std::move(exam));
        },
        kFailure);
}

std::optional<reader_result::ReaderUIResult> process_pentacam_for_ui(const QString& filepath,
                                                                     const QString& patient_name,
                                                                     const QString& order_id,
                                                                     std::optional<reader_refusal::Reason>* why)
{
    const QString order = !order_id.isEmpty() ? order_id : QStringLiteral("NoOrder");
    return reader_publish::publish(read_pentacam(filepath, patient_name), kFailure,
                                   [&](reader_publish::EyeExam& exam) -> std::optional<QString> {
        const auto& [x, y, z] = exam.entry.data;
        // The picture comes before the pivot: if drawing fails, the refusal leaves before any
        // pivot file is written. The path uses the eye and patient name settled by read_pentacam,
        // and the order or its "NoOrder" substitute.
        const auto image = generate_pentacam_thumbnail(x, y, z);
        if (!image) refuse(Code::ThumbnailFailed);
        const QString pivot_path =
            standard_pivot::pivot_file_path(standard_pivot::PivotDevice::Pentacam, exam.patient_name, exam.eye, order);
        reader_publish::write_pivot(exam, pivot_path);
        exam.entry.pivot_path = pivot_path;
        return image;
    }, why);
}

// Unlike read_pentacam, this takes the eye and the name from the caller without comparing them
// with the file header, and accepts only a folder.
reader_publish::Reading read_pentacam_pivot(const QString& folder_path, const QString& patient_name,
                                            const QString& eye)
{
    return reader_publish::read_quietly(
        [&](reader_publish::Reading& reading) {
            say(QStringLiteral("[PENTACAM] Traitement différentiel pour ") + patient_name + QStringLiteral(" (") + eye +
                QStringLiteral(")"));
            if (!QFileInfo(folder_path).isDir()) refuse(Code::FolderNotFound, folder_path);
            const auto found =
                read_folder(QFileInfo(folder_path).absoluteFilePath(), reason(Code::NoValidDataFor, eye), reading);
            if (!found) return;
            const auto& [files, data, points] = *found;
            reader_publish::EyeExam exam;
            exam.eye = eye;
            exam.patient_name = patient_name;
            {
                const progress_lines::Capture said(progress_lines::Echo::Keep);
                exam.pivot = build_pivot(eye, points.x, points.y, points.z, data.elevation, data.header);
                exam.pivot_notes = said.diagnostics();
            }
            exam.entry.data = {points.x, points.y, points.z};
            reading.eyes.push_back(std::move(exam));
        },
        differential_failure(eye));
}

std::optional<json_file::Json> process_pentacam_for_differential(const QString& folder_path,
                                                                 const QString& output_path,
                                                                 const QString& patient_name, const QString& eye)
{
    const reader_publish::Reading reading = read_pentacam_pivot(folder_path, patient_name, eye);
    // A refused reading gives no pivot, and the function stops here. Past this point the reading
    // holds its one eye, which the access to eyes.front() relies on.
    const auto pivot = reader_publish::publish_pivot(reading, output_path, differential_failure(eye));
    if (!pivot) return std::nullopt;
    const auto& [x, y, z] = reading.eyes.front().entry.data;
    std::optional<QString> image;
    try {
        image = generate_pentacam_thumbnail(x, y, z);
    } catch (const std::exception& e) {
        say(differential_failure(eye) + QString::fromStdString(e.what()));
        return std::nullopt;
    }
    json_file::Json result = json_file::Json::object();
    result["pivot_path"] = output_path.toStdString();
    // A picture that could not be drawn is stored as null and the result is still returned. Only
    // an exception from the drawing gives up the whole result.
    result["image_path"] = image ? json_file::Json(image->toStdString()) : json_file::Json(nullptr);
    result["topograph_type"] = "Pentacam";
    result["pivot_data"] = pivot->to_json();
    return result;
}

// Judges by extension alone and opens no file. A folder must hold both kinds, while a single path
// needs only one of the two extensions.
bool detect_pentacam(const QString& path)
{
    if (QFileInfo(path).isDir()) {
        const QStringList entries = reader_io::folder_entries(path);
        return reader_io::any_entry_ends_with(entries, QStringLiteral(".CUR")) &&
               reader_io::any_entry_ends_with(entries, QStringLiteral(".ELE"));
    }
    return path.endsWith(QStringLiteral(".CUR"), Qt::CaseInsensitive) ||
           path.endsWith(QStringLiteral(".ELE"), Qt::CaseInsensitive);
}

// Finds the eye without parsing the whole file, from the most to the least direct evidence: an
// "Eye =" entry in the first 4000 bytes, a looser look at the [PATIENT] lines, the folder and file
// names, and finally OD with a notice.
QString eye_from_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return scan_names::eye_from_file_name(QFileInfo(path).fileName());
    const QByteArray head = file.read(4000);
    // A byte order mark at the start selects the matching UTF codec; without one the text is read
    // as UTF-8.
    QTextCodec* codec = QTextCodec::codecForUtfText(head, QTextCodec::codecForName("UTF-8"));
    QString text = codec->toUnicode(head).remove(QChar(0xFFFD));
    text.replace("\r\n", "\n").replace('\r', '\n');

    static const QRegularExpression eye_re("Eye\\s*=\\s*(Right|Left|OD|OS|R|L)",
                                           QRegularExpression::CaseInsensitiveOption);
    const auto m = eye_re.match(text);
    if (m.hasMatch()) {
        const QString v = m.captured(1).toUpper();
        return (v == "RIGHT" || v == "OD" || v == "R") ? "OD" : "OS";
    }
    // Reached when the pattern found nothing, for keys with more text between "eye" and the equals
    // sign. "Eye (side)=left" under [PATIENT] is missed above and gives OS here. The search stops
    // at the next section header.
    bool in_patient = false;
    for (const QString& line : text.split('\n')) {
        if (!in_patient) {
            in_patient = line.contains("[PATIENT]", Qt::CaseInsensitive);
            continue;
        }
        if (line.startsWith('[')) break;
        if (!line.contains("eye", Qt::CaseInsensitive) || !line.contains('=')) continue;
        const QString v = line.mid(line.indexOf('=') + 1).trimmed().toLower();
        // Whole words may appear anywhere in the value, but the short codes must be the entire
        // value, since a lone "r" or "l" occurs inside many other words.
        if (v.contains("right") || v == "od" || v == "r") return "OD";
        if (v.contains("left") || v == "os" || v == "l") return "OS";
    }
    const QFileInfo info(path);
    const QString names = (info.absoluteDir().dirName() + "_" + info.fileName()).toUpper();
    // Codes need an underscore before and an underscore or dot after. Joining folder and file name
    // with an underscore lets a code at the start of the file name match: EXAM and OS_1.CUR give
    // EXAM_OS_1.CUR. Left is tested first, so it wins when the names hold both.
    for (const char* s : {"_OS_", "_OS.", "LEFT", "_L_"})
        if (names.contains(s)) return "OS";
    for (const char* s : {"_OD_", "_OD.", "RIGHT", "_R_"})
        if (names.contains(s)) return "OD";
    say(QStringLiteral("[PENTACAM SCANNER] ⚠️ Œil non trouvé, défaut OD"));
    return "OD";
}

}  // namespace pentacam_pivot
