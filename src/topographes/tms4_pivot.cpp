/*
 * Reads TMS-4 exports, an index plus RAD and ROC matrices per eye, and turns them into polar
 * points, standard pivot files and thumbnails. read_export parses the index and reads each eye on
 * its own thread, building the pivot's text there; publish then hands the eyes to the shared
 * publishing step, which draws and writes. Thumbnails links the two stages: drawing starts while
 * reading is under way and its outcome is collected when publishing. The differential entries use
 * the same parsing and point extraction for one eye, without those threads. Lower functions report
 * failure by throwing, and the outer entries turn that into printed lines and refusals.
 */
#include "topographes/tms4_pivot.h"

#include "topographes/improved_topography_generator.h"
#include "topographes/jet_colormap.h"
#include "topographes/map_drawing.h"
#include "topographes/reader_io.h"
#include "topographes/reader_publish.h"
#include "topographes/standard_pivot.h"
#include "utils/json_file.h"
#include "utils/number_format.h"
#include "utils/numeric/numeric.h"
#include "utils/progress_lines.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <cmath>
#include <iostream>
#include <stdexcept>

// The standard pivots this reader writes.
namespace standard_pivot {
const PivotDevice PivotDevice::TMS4{"TMS4", "TMS4_Pivot_Corrected", GridKind::Polar, 34, 256, 0, 0, 99,
                                     "", "_OrderNoOrder", true, "pivot_%1.json"};
}  // namespace standard_pivot

namespace tms4_pivot {

namespace {

using progress_lines::say;
using reader_refusal::Code;
using reader_refusal::reason;
using reader_refusal::refuse;

// A failure that ends the reading of one XREF row's numeric fields.
struct RowError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws RowError and not a general exception, so that parse_xref's handler catches failed
// conversions only and lets everything else end the parse.
double to_number(const QString& text)
{
    const auto v = reader_io::parse_number(text);
    if (!v) throw RowError(reader_io::not_a_number_message(text).toStdString());
    return *v;
}

double mm_to_d_rounded(double mm)
{
    // The quotient would be infinite for zero, so the row is given up instead.
    if (mm == 0.0) throw RowError("float division by zero");
    return number_format::round_to_decimals(337.5 / mm, 2);
}

// One SimK value in dioptres (see the unit rules of the index).
double simk_diopters(double v, const char* label)
{
    // The usual ranges are tested first and pass without a message: 7.5 is a radius and gives 45
    // D, 44.5 is kept.
    if (v >= 6.0 && v <= 10.0) return mm_to_d_rounded(v);
    if (v >= 30.0 && v <= 60.0) return v;
    say(QStringLiteral("[XREF] ⚠️ %1 valeur inhabituelle: %2").arg(QLatin1String(label), number_format::shortest(v)));
    // Outside the usual ranges 20 is the dividing line: 25 is kept as dioptres, while 15 is taken
    // as a radius and gives 22.5. Zero reaches the conversion and throws RowError.
    if (v > 20.0) return v;
    return mm_to_d_rounded(v);
}

// Numbers of a matrix line: blanks and commas separate; other tokens skipped.
// Stops with false at the first number past max_values, so an over-long line
// is refused at the bound rather than read whole.
bool parse_matrix_line(const char* begin, const char* end, std::vector<double>& row, size_t max_values)
{
    const char* p = begin;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == ',' || *p == '\v' || *p == '\f')) ++p;
        const char* start = p;
        while (p < end && !(*p == ' ' || *p == '\t' || *p == ',' || *p == '\v' || *p == '\f')) ++p;
        // Blanks at the end of the line leave an empty token; the loop condition then ends the
        // loop.
        if (start == p) continue;
        const char* s = start;
        // std::from_chars accepts no leading plus, so one is stepped over. A lone "+" or a second
        // sign behind it is left as it stands.
        if (*s == '+' && p - s > 1 && s[1] != '-' && s[1] != '+') ++s;
        double value = 0;
        bool read = reader_io::read_plain_decimal(s, p, value);
        if (!read) {
            const auto res = std::from_chars(s, p, value);
            // The token must be used up entirely, so this parser takes nothing from "12abc". It
            // also accepts "inf" and "nan", which the finite test rejects.
            read = res.ec == std::errc() && res.ptr == p && std::isfinite(value);
        }
        if (read) {
            // Tested before storing, so a line with exactly max_values numbers still passes.
            if (row.size() >= max_values) return false;
            row.push_back(value);
        }
    }
    return true;
}

}  // namespace

// Searches the list in index order. A listed eye can have an empty id, when its file field held no
// usable name, so a returned value is not proof of a usable one.
std::optional<QString> XrefParseResult::file_id(const QString& eye) const
{
    for (const auto& [e, id] : eyes)
        if (e == eye) return id;
    return std::nullopt;
}

// A repeated eye keeps its first place in the order but takes the newest id and record: rows OD,
// OS, OD leave OD first, with the third row's data. Both containers are updated together, so each
// listed eye has a record.
void XrefParseResult::set_eye(const QString& eye, const QString& id, json_file::Json record)
{
    bool found = false;
    for (auto& entry : eyes)
        if (entry.first == eye) {
            entry.second = id;
            found = true;
        }
    if (!found) eyes.emplace_back(eye, id);
    infos[eye] = std::move(record);
}

// Reduces a path from the index to the bare id used in matrix names: "C:\EXAMS\0012.TMS" gives
// "0012".
QString xref_file_id(const QString& field)
{
    QString id = field.trimmed();
    // Both separators are looked for whatever the platform, because Qt's path functions do not
    // split at a backslash on every system.
    const int cut = std::max(id.lastIndexOf(QLatin1Char('\\')), id.lastIndexOf(QLatin1Char('/')));
    if (cut >= 0) id = id.mid(cut + 1);
    // Removes the extension in these two spellings only; "0012.Tms" keeps it.
    id.remove(QStringLiteral(".TMS"));
    id.remove(QStringLiteral(".tms"));
    QString clean;
    clean.reserve(id.size());
    // Control characters are dropped because the id becomes part of a file name.
    for (const QChar c : id)
        if (c.category() != QChar::Other_Control) clean += c;
    // Folder references are no ids. Emptied here, they are turned down by find_matrix_file.
    if (clean == QLatin1String(".") || clean == QLatin1String("..")) clean.clear();
    return clean;
}

std::optional<QString> find_matrix_file(const QString& folder, const QString& prefix, const QString& id,
                                        bool any_case)
{
    // A separator in the id would let the built name point into another folder.
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.contains(QLatin1Char('\\'))) return std::nullopt;
    const QDir dir(folder);
    const QString wanted = prefix + QStringLiteral("_1_") + id + QStringLiteral(".dat");
    QString name;
    if (!any_case) {
        // isFile keeps a folder of that name from being taken for the matrix.
        if (QFileInfo(dir.filePath(wanted)).isFile()) name = wanted;
    } else {
        // Sorting by name makes the choice repeatable when several entries differ only in letter
        // case.
        const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        // Letter case is free in the prefix and extension but not in the id: with id "Ab",
        // "rad_1_Ab.DAT" matches and "RAD_1_AB.dat" does not. The compared piece is the id plus
        // the three characters of "_1_".
        for (const QString& entry : entries)
            if (entry.compare(wanted, Qt::CaseInsensitive) == 0 &&
                entry.mid(prefix.size(), id.size() + 3) == QStringLiteral("_1_") + id) {
                name = entry;
                break;
            }
    }
    if (name.isEmpty()) return std::nullopt;
    const QString path = dir.absoluteFilePath(name);
    // The name holds no separator; a link leading out of the folder is refused too.
    const QString real = QFileInfo(path).canonicalFilePath();
    // The folder is resolved as well, since a folder that is itself reached through a link would
    // otherwise never equal the file's resolved one.
    const QString real_folder = QDir(folder).canonicalPath();
    if (real.isEmpty() || real_folder.isEmpty() || QFileInfo(real).absolutePath() != real_folder) return std::nullopt;
    return path;
}

// Places most columns by the header's names, falling back to usual positions, and splits on plain
// commas without quoting. A RowError costs a row the rest of its values; a row that does not reach
// the eye or file column ends the whole parse.
XrefParseResult parse_xref(const QString& xref_path)
{
    const QByteArray bytes = reader_io::read_text_file(xref_path, kMaxXrefBytes, kXrefShape);
    const QStringList lines = reader_io::split_lines(reader_io::decode_utf8_lossy(bytes));

    int header_index = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(QLatin1String("Es")) && lines[i].contains(QLatin1String("Em"))) {
            header_index = i;
            break;
        }

    std::optional<int> pos_es, pos_em;
    int pos_eye = 6, pos_file = 7, pos_k1 = 8, pos_k1a = 9, pos_k2 = 10, pos_k2a = 11, pos_cyl = 14;
    const int pos_mink = 12;
    if (header_index < 0) {
        say(QStringLiteral("⚠️ Impossible de trouver l'en-tête avec Es et Em"));
        header_index = 0;
    } else {
        const QStringList header = lines[header_index].trimmed().split(QLatin1Char(','));
        // The names must match exactly. Only the line as a whole was trimmed, so a header field "
        // Eye" with a blank before it is not found and the fallback is used.
        auto find = [&header](const char* name, int fallback) {
            const int at = header.indexOf(QLatin1String(name));
            return at >= 0 ? at : fallback;
        };
        pos_eye = find("Eye", 6);
        pos_file = find("Filename", 7);
        pos_k1 = find("SimK1", 8);
        pos_k1a = find("SimK1 Ang.", 9);
        pos_k2 = find("SimK2", 10);
        pos_k2a = find("SimK2 Ang.", 11);
        pos_cyl = find("CYL", 14);
        if (header.indexOf(QLatin1String("Es")) >= 0) pos_es = header.indexOf(QLatin1String("Es"));
        if (header.indexOf(QLatin1String("Em")) >= 0) pos_em = header.indexOf(QLatin1String("Em"));
    }

    XrefParseResult result;
    for (int li = header_index + 1; li < lines.size(); ++li) {
        const QStringList f = lines[li].trimmed().split(QLatin1Char(','));
        if (f.size() < 8) continue;
        // Short rows were skipped just above, so this concerns a header that puts the eye or file
        // beyond the row's end. The number reported counts lines from 1.
        if (pos_eye >= f.size() || pos_file >= f.size()) refuse(Code::XrefRowTooShort, li + 1);
        const QString eye = f[pos_eye].trimmed();
        const QString id = xref_file_id(f[pos_file]);
        if (eye != QLatin1String("OD") && eye != QLatin1String("OS")) continue;

        json_file::Json rec = json_file::Json::object();
        const QString last = f[1].trimmed();
        const QString first = f[2].trimmed();
        rec["LastName"] = last.toStdString();
        rec["FirstName"] = first.toStdString();
        rec["Date"] = f[5].trimmed().toStdString();
        rec["Nom"] = (last + QLatin1Char(' ') + first).toStdString();

        // An unknown column, a row that ends too early and a blank field all give nothing, which
        // leaves the key out of the record instead of storing a zero.
        auto field = [&f](std::optional<int> pos) -> std::optional<QString> {
            if (!pos || *pos >= f.size()) return std::nullopt;
            const QString t = f[*pos].trimmed();
            if (t.isEmpty()) return std::nullopt;
            return t;
        };
        // The order of the conversions matters: after a bad SimK1 nothing further is read from the
        // row, whereas a bad CYL leaves the SimK values and axes in place.
        try {
            if (auto t = field(pos_k1)) {
                const double k = simk_diopters(to_number(*t), "SimK1");
                rec["SimK1"] = k;
                rec["K steep"] = k;
            }
            if (auto t = field(pos_k1a)) {
                const double a = to_number(*t);
                rec["SimK1_Ang"] = a;
                rec["Axis steep"] = a;
            }
            if (auto t = field(pos_k2)) {
                const double k = simk_diopters(to_number(*t), "SimK2");
                rec["SimK2"] = k;
                rec["K flat"] = k;
            }
            if (auto t = field(pos_k2a)) {
                const double a = to_number(*t);
                rec["SimK2_Ang"] = a;
                rec["Axis flat"] = a;
            }
            if (auto t = field(pos_cyl)) rec["CYL"] = to_number(*t);
            if (auto t = field(pos_mink)) {
                const double v = to_number(*t);
                // Only 6 to 10 is taken as a radius; other values are stored unchanged and without
                // the message SimK gets.
                rec["MinK"] = (v >= 6.0 && v <= 10.0) ? mm_to_d_rounded(v) : v;
            }
            const std::pair<std::optional<int>, const char*> excs[] = {{pos_es, "Es"}, {pos_em, "Em"}};
            for (const auto& [pos, name] : excs) {
                const auto t = field(pos);
                if (!t) continue;
                // Calls parse_number directly so that a bad Es or Em skips only itself and Em is
                // still read after a bad Es.
                const auto v = reader_io::parse_number(*t);
                if (!v) {
                    say(QStringLiteral("[DEBUG] Impossible de convertir %1: '%2'").arg(QLatin1String(name), *t));
                    continue;
                }
                rec[name] = *v;
                rec[std::string(name) == "Es" ? "Exc steep" : "Exc flat"] = *v;
            }
            rec["Diam"] = "11.80";
        } catch (const RowError& e) {
            say(QStringLiteral("[XREF] Erreur parsing pour %1: %2").arg(eye, QString::fromStdString(e.what())));
        }
        // Runs after a failed row too: the eye stays listed with its name, date and the values
        // read so far.
        result.set_eye(eye, id, std::move(rec));
    }
    return result;
}

// Reads line by line into equal rows of numbers and checks each size limit before the row is
// stored. Lines without a number are skipped, so a file of text alone gives an empty matrix, not
// an error.
Matrix read_matrix_file(const QString& filepath, bool roc_filter)
{
    if (filepath.isEmpty()) throw reader_io::FileNotFoundError(reason(Code::FileNotFound, "''"));
    const QByteArray bytes = reader_io::read_file_bytes(filepath, kMaxMatrixBytes);
    // The filter depends on the file's name as well: RAD files pass through read_tms4_matrix too,
    // and their radii must not be cut to a range of powers.
    const bool filter = roc_filter && QFileInfo(filepath).fileName().contains(QLatin1String("roc"), Qt::CaseInsensitive);

    Matrix m;
    size_t cells = 0;
    const char* p = bytes.constData();
    const char* end = p + bytes.size();
    std::vector<double> row;
    // The condition includes end so that a last line without a line end is read; the break below
    // then leaves the loop. CR LF yields an empty line in between, which holds no number and is
    // skipped.
    while (p <= end) {
        const char* line_end = p;
        while (line_end < end && *line_end != '\n' && *line_end != '\r') ++line_end;
        row.clear();
        if (!parse_matrix_line(p, line_end, row, kMaxMatrixCols)) refuse(Code::Tms4RowTooLong, filepath, kMaxMatrixCols);
        if (!row.empty()) {
            if (m.size() >= kMaxMatrixRows) refuse(Code::Tms4TooManyRows, filepath, kMaxMatrixRows);
            if (cells + row.size() > kMaxMatrixCells) refuse(Code::Tms4TooManyValues, filepath, kMaxMatrixCells);
            // Later steps take the column count from the first row, so a row of another length is
            // refused.
            if (!m.empty() && row.size() != m.front().size())
                refuse(Code::Tms4Irregular, filepath, row.size(), m.front().size());
            // Values outside 20 to 70 become 0 and are not removed, since removal would shift the
            // columns against the RAD matrix. The point extraction later drops the zeros.
            if (filter)
                for (double& v : row)
                    if (v < 20.0 || v > 70.0) v = 0.0;
            cells += row.size();
            m.push_back(row);
        }
        if (line_end >= end) break;
        p = line_end + 1;
    }
    return m;
}

Matrix read_tms4_matrix(const QString& filepath) { return read_matrix_file(filepath, true); }

// Keeps the upper left part both matrices have: 34 x 256 and 34 x 250 both become 34 x 250. Row
// and column indices keep their meaning.
std::pair<Matrix, Matrix> crop_to_common_shape(const Matrix& rad, const Matrix& roc)
{
    const size_t rows = std::min(rad.size(), roc.size());
    // front() may only be asked when both matrices have a row, which rows == 0 rules out.
    const size_t cols = rows == 0 ? 0 : std::min(rad.front().size(), roc.front().size());
    Matrix a(rows), b(rows);
    for (size_t i = 0; i < rows; ++i) {
        a[i].assign(rad[i].begin(), rad[i].begin() + static_cast<std::ptrdiff_t>(std::min(cols, rad[i].size())));
        b[i].assign(roc[i].begin(), roc[i].begin() + static_cast<std::ptrdiff_t>(std::min(cols, roc[i].size())));
    }
    return {std::move(a), std::move(b)};
}

// Each row is one direction and each column a sample along it, with RAD giving the distance and
// ROC the value. The shapes must agree, so callers crop first.
Tms4PointSet tms4_points_from_matrices(const Matrix& rad, const Matrix& roc)
{
    if (rad.size() != roc.size()) throw std::invalid_argument("RAD et ROC de formes différentes");
    Tms4PointSet set;
    const size_t n = rad.size();
    const size_t cells = n == 0 ? 0 : n * rad.front().size();
    set.angles.reserve(cells);
    set.rays.reserve(cells);
    set.vals.reserve(cells);
    for (size_t i = 0; i < n; ++i) {
        if (rad[i].size() != roc[i].size()) throw std::invalid_argument("RAD et ROC de formes différentes");
        // Rows divide the full circle evenly from 0 without reaching 2*pi: of 256 rows, row 64
        // lies at pi / 2.
        const double angle = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n);
        for (size_t j = 0; j < rad[i].size(); ++j) {
            // A zero in either matrix drops the sample, which includes the powers zeroed by the
            // ROC filter.
            if (rad[i][j] > 0 && roc[i][j] > 0) {
                set.angles.push_back(angle);
                set.rays.push_back(rad[i][j]);
                set.vals.push_back(roc[i][j]);
            }
        }
    }
    return set;
}

double mm_to_diopters(double value) { return value; }

namespace {

// Accepts a null record, so build_pivot can ask without checking that the eye has one. Infinite
// and NaN values count as absent and stay out of the pivot.
std::optional<double> record_number(const json_file::Json* record, const char* key)
{
    if (!record || !record->contains(key) || !(*record)[key].is_number()) return std::nullopt;
    const double v = (*record)[key].get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<QString> record_text(const json_file::Json* record, const char* key)
{
    if (!record || !record->contains(key) || !(*record)[key].is_string()) return std::nullopt;
    return QString::fromStdString((*record)[key].get<std::string>());
}

// Combines an eye's points with its index record into a standard pivot. Values from the record
// come first; those it lacks are estimated from the points or take defaults, so an eye without a
// record still gets a pivot.
standard_pivot::StandardPivot build_pivot(const QString& eye, const std::vector<double>& angles,
                                          const std::vector<double>& rays, const std::vector<double>& vals,
                                          const std::map<QString, json_file::Json>& infos)
{
    using standard_pivot::PivotNumber;
    const auto it = infos.find(eye);
    const json_file::Json* record = it == infos.end() ? nullptr : &it->second;

    const size_t n = std::min({angles.size(), rays.size(), vals.size()});
    std::vector<standard_pivot::PivotPoint> points;
    points.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const double r = rays[i], v = vals[i], theta = angles[i];
        // Written as !(r > 0) so that NaN is dropped too. The range from 25 to 65 is narrower than
        // the thumbnail's, so a drawn point may be absent from the pivot.
        if (!(r > 0) || !std::isfinite(r) || !std::isfinite(theta) || !(v > 25 && v < 65)) continue;
        standard_pivot::PivotPoint p;
        p.x = r * std::cos(theta);
        p.y = r * std::sin(theta);
        p.radius = r;
        p.theta = theta;
        p.curvature = v;
        p.elevation = r * 0.01;
        p.meridian = static_cast<int>(i % 360);
        // Truncates to tenths: a distance of 3.27 falls in ring 32.
        p.ring = static_cast<int>(r * 10);
        points.push_back(p);
    }

    // These two stay only when the record lacks a SimK value and no point was kept.
    double k_steep = 44.0, k_flat = 43.0;
    const auto simk1 = record_number(record, "SimK1");
    const auto simk2 = record_number(record, "SimK2");
    // Both SimK values must be there; with just one, both powers come from the points, so the pair
    // never mixes sources.
    if (simk1 && simk2) {
        k_steep = *simk1;
        k_flat = *simk2;
    } else if (!points.empty()) {
        // If any point lies closer than 3 to the centre, only such points set the highest and
        // lowest power; otherwise all points do.
        bool central = false;
        for (const auto& p : points) central = central || p.radius < 3.0;
        double lo = INFINITY, hi = -INFINITY;
        for (const auto& p : points)
            if (!central || p.radius < 3.0) {
                lo = std::min(lo, p.curvature);
                hi = std::max(hi, p.curvature);
            }
        k_steep = hi;
        k_flat = lo;
    }
    standard_pivot::PivotKeratometry k;
    // The pivot takes radii, so 45 D becomes 337.5 / 45 = 7.5. The tests for a positive power
    // prevent a division by zero.
    k.k_steep = k_steep > 0 ? PivotNumber(337.5 / k_steep) : PivotNumber(7.5);
    k.k_flat = k_flat > 0 ? PivotNumber(337.5 / k_flat) : PivotNumber(7.8);
    const auto a1 = record_number(record, "SimK1_Ang");
    const auto a2 = record_number(record, "SimK2_Ang");
    const auto es = record_number(record, "Es");
    const auto em = record_number(record, "Em");
    k.axe_steep = a1 ? PivotNumber(*a1) : PivotNumber::exact(90);
    k.axe_flat = a2 ? PivotNumber(*a2) : PivotNumber::exact(0);
    k.exc_s = es ? PivotNumber(*es) : PivotNumber(0.5);
    k.exc_f = em ? PivotNumber(*em) : PivotNumber(0.5);

    const QString name = record_text(record, "Nom").value_or(QStringLiteral("Unknown Patient"));
    auto pivot = standard_pivot::make_pivot(standard_pivot::PivotDevice::TMS4, name, eye, k, std::move(points));
    // The record's date as it stands, even empty; now only without a record.
    pivot.capture_date = record ? record_text(record, "Date").value_or(QString()) : standard_pivot::iso_now();
    return pivot;
}

// Both members come from the same cropped matrices, so the points correspond to cells of roc.
struct EyeData {
    Matrix roc;
    Tms4PointSet points;
};

EyeData read_eye(const QString& rad_path, const QString& roc_path)
{
    const Matrix rad = read_tms4_matrix(rad_path);
    const Matrix roc = read_tms4_matrix(roc_path);
    auto [rad_c, roc_c] = crop_to_common_shape(rad, roc);
    EyeData d;
    d.points = tms4_points_from_matrices(rad_c, roc_c);
    // Moved only after the points are made, as they are read from this same matrix.
    d.roc = std::move(roc_c);
    return d;
}

}  // namespace

// Returns the JSON only after the file was written; a failed write is refused with the file's name
// and the writer's error.
json_file::Json export_to_pivot_json(const QString& eye, const std::vector<double>& angles,
                                     const std::vector<double>& rays, const std::vector<double>& vals,
                                     const std::map<QString, json_file::Json>& infos, const QString& filename)
{
    const standard_pivot::StandardPivot pivot = build_pivot(eye, angles, rays, vals, infos);
    QString error;
    if (!standard_pivot::write_pivot(filename, pivot, &error)) refuse(Code::PivotNotWritten, filename, error);
    return pivot.to_json();
}

namespace {

// The points a thumbnail is drawn from: finite powers strictly between 20
// and 80 D at finite positions; fewer than kThumbnailMinPoints give none.
struct ThumbnailPoints {
    std::vector<double> x, y, z;
};
constexpr size_t kThumbnailMinPoints = 10;

// Indexes angles and rays by the positions of vals, so both must be at least as long. Shared by
// the drawing and the check of undrawn eyes, which therefore apply the same rule.
ThumbnailPoints thumbnail_points(const std::vector<double>& angles, const std::vector<double>& rays,
                                 const std::vector<double>& vals)
{
    ThumbnailPoints p;
    for (size_t i = 0; i < vals.size(); ++i) {
        const double v = vals[i];
        const double px = rays[i] * std::cos(angles[i]), py = rays[i] * std::sin(angles[i]);
        if (!std::isfinite(v) || !(v > 20 && v < 80) || !std::isfinite(px) || !std::isfinite(py)) continue;
        p.x.push_back(px);
        p.y.push_back(py);
        p.z.push_back(v);
    }
    return p;
}

QString too_few_points(const QString& eye, size_t count)
{
    return QStringLiteral("⚠️ Pas assez de données valides pour %1: %2 points").arg(eye).arg(count);
}

}  // namespace

// Spreads the scattered points over a 200 x 200 grid, smooths it, masks what lies outside the
// data, and draws coloured bands and contour lines into a temporary PNG. Bad arguments and failed
// steps are thrown inside the try, so the caller gets a printed line and nothing.
std::optional<QString> generate_topography_thumbnail(const QString& eye, const std::vector<double>& angles,
                                                     const std::vector<double>& rays,
                                                     const std::vector<double>& vals, QSize size, int dpi)
{
    namespace drawing = improved_topography_generator::drawing;
    try {
        if (angles.size() != rays.size() || rays.size() != vals.size())
            throw std::invalid_argument("tableaux de longueurs différentes");
        if (size.width() < 1 || size.height() < 1 || size.width() > 4096 || size.height() > 4096 || dpi < 1)
            throw std::invalid_argument("taille d'image invalide");
        const auto [x, y, z] = thumbnail_points(angles, rays, vals);
        if (x.size() < kThumbnailMinPoints) {
            say(too_few_points(eye, x.size()));
            return std::nullopt;
        }
        // These are iterators into x, y and z, so the vectors must stay unchanged while the limits
        // are in use.
        const auto [xmin, xmax] = std::minmax_element(x.begin(), x.end());
        const auto [ymin, ymax] = std::minmax_element(y.begin(), y.end());
        const auto [zmin, zmax] = std::minmax_element(z.begin(), z.end());
        const auto xs = numeric::linspace(*xmin, *xmax, 200);
        const auto ys = numeric::linspace(*ymin, *ymax, 200);
        QString error;
        auto grid = numeric::interpolate_on_grid(x, y, z, xs, ys, numeric::Interpolation::Cubic, &error);
        if (!grid) throw std::runtime_error(error.toStdString());
        numeric::Grid smoothed = numeric::gaussian_filter(*grid, 1.5, numeric::EmptyCells::Spread);
        double reach = 0;
        // The grid is a square around the data and its corners lie further out than any sample:
        // for a radius of 5 a corner is about 7.07 away. Such cells are emptied.
        for (size_t i = 0; i < x.size(); ++i) reach = std::max(reach, std::sqrt(x[i] * x[i] + y[i] * y[i]));
        for (int r = 0; r < smoothed.rows; ++r)
            for (int c = 0; c < smoothed.cols; ++c)
                if (std::sqrt(xs[c] * xs[c] + ys[r] * ys[r]) > reach) smoothed.at(r, c) = numeric::nan_value();

        // 30 levels from the smallest to the largest power: 29 bands of jet.
        const double lo = *zmin;
        // For a uniform power the levels would all coincide; the tiny addition keeps them
        // increasing.
        const double hi = *zmax > lo ? *zmax : lo + 1e-6;
        drawing::Bands bands;
        bands.levels = numeric::linspace(lo, hi, 30);
        // Each band takes the colour at its middle, from 0.5 / 29 for the first to 28.5 / 29 for
        // the last.
        for (int i = 0; i < 29; ++i) bands.colours.push_back(jet_colormap::jet((i + 0.5) / 29.0));
        // Interpolation may overshoot the data range slightly; such nodes
        // take the end colours rather than showing as holes.
        bands.below = bands.colours.front();
        bands.above = bands.colours.back();
        // A square view centred on the data with a margin: points 10 wide and 10 high give a span
        // of 12, so 1 on each side. Using the larger extent keeps the picture from being
        // stretched.
        const double span = 1.2 * std::max(*xmax - *xmin, *ymax - *ymin);
        const drawing::View view{(*xmin + *xmax) / 2 - span / 2, (*ymin + *ymax) / 2 - span / 2, span};
        QImage image = drawing::fill_picture(size, dpi, view, smoothed, xs, ys, bands);
        drawing::draw_contours(image, dpi, view, smoothed, xs, ys, drawing::nice_levels(lo, hi, 10), 0.5, 0.3);

        const auto path = improved_topography_generator::save_temporary_png(image, &error);
        // Checks the file itself as well as the returned path, so an empty picture is never passed
        // on as a thumbnail.
        if (!path || !QFileInfo(*path).isFile() || QFileInfo(*path).size() == 0) {
            say(QStringLiteral("❌ [TMS4 THUMBNAIL] %1: Fichier vide ou non créé").arg(eye));
            return std::nullopt;
        }
        return path;
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur génération miniature TMS4 %1: %2").arg(eye, QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

namespace {

// The index's record of an eye, or nothing.
const json_file::Json* record_of(const XrefParseResult& index, const QString& eye)
{
    // The pointer reaches into the index's map and holds only as long as that index does.
    const auto it = index.infos.find(eye);
    return it == index.infos.end() ? nullptr : &it->second;
}

// Called on an eye's reading thread as soon as its points are read.
using PointsRead = std::function<void(const QString& eye, const Tms4PointSet& points)>;

// Finds the index, parses it unless it is already known, then reads the eyes in parallel. It
// reports through the returned reading: usable eyes in eyes, reasons in refused, and printed lines
// in diagnostics.
Tms4Reading read_export(const QString& xref_path, const XrefParseResult* known, const PointsRead& points_read = {})
{
    // Lines the index reader says are kept, not printed: a read prints nothing.
    const progress_lines::Capture said(progress_lines::Echo::Keep);
    Tms4Reading reading;
    // Moves the reading out, so it must be the last step on every path; taking the diagnostics
    // here catches all lines said before.
    auto finish = [&]() -> Tms4Reading {
        reading.diagnostics = said.diagnostics();
        return std::move(reading);
    };
    // No eye can be looked for: says why and keeps the reason.
    auto refuse_all = [&](const QString& mark, reader_refusal::Reason why) {
        say(mark + why.text());
        reading.refused.all = std::move(why);
        return finish();
    };
    QString xref = xref_path;
    if (xref.isEmpty()) {
        const QDir cwd = QDir::current();
        QStringList found;
        for (const QString& entry : cwd.entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (entry.compare(QLatin1String("XREF.dat"), Qt::CaseInsensitive) == 0) found << entry;
        // With several spellings of the name in the working folder there is no telling which is
        // meant, so anything but one match is refused.
        if (found.size() != 1) return refuse_all(QStringLiteral("⚠️ "), reason(Code::XrefNoSingleFile));
        xref = cwd.absoluteFilePath(found.front());
    }
    reading.xref_path = xref;
    if (known) {
        reading.index = *known;
    } else {
        try {
            reading.index = parse_xref(xref);
        } catch (const std::exception& e) {
            say(QStringLiteral("❌ Erreur lecture XREF: %1").arg(QString::fromUtf8(e.what())));
            reading.refused.all = reader_refusal::wrapping(reader_refusal::reason_of(e), Code::XrefUnreadable);
            return finish();
        }
    }
    // Refers into reading, which the threads use as well; it may not be moved before they have all
    // finished.
    const XrefParseResult& index = reading.index;
    if (index.eyes.empty()) return refuse_all(QStringLiteral("⚠️ "), reason(Code::XrefNoEye));

    // Each eye is read on its own thread (they share nothing); the eyes and
    // their lines then follow the index's order.
    struct EyeWork {
        Tms4Eye eye;
        // May be set together with read: the points were taken and a later step, such as building
        // the pivot, failed.
        QString problem;
        std::optional<reader_refusal::Reason> refusal;  // why the eye was not read
        bool read = false;
    };
    const QString folder = QFileInfo(xref).absolutePath();
    // Gets its full size before the first thread starts, because each thread holds a reference to
    // its element and growth would move them.
    std::vector<EyeWork> work(index.eyes.size());
    // Declared after work on purpose: if starting a thread fails, the futures are destroyed first,
    // and those of std::async wait for running threads that still use work.
    std::vector<std::future<void>> tasks;
    for (size_t i = 0; i < index.eyes.size(); ++i) {
        work[i].eye.eye = index.eyes[i].first;
        const QString id = index.eyes[i].second;
        // Each thread writes only its own element and just reads the index and the folder, so no
        // lock is needed.
        tasks.push_back(std::async(std::launch::async, [&index, &folder, &points_read, id, &w = work[i]] {
            const auto rad_path = find_matrix_file(folder, QStringLiteral("RAD"), id, true);
            const auto roc_path = find_matrix_file(folder, QStringLiteral("ROC"), id, true);
            if (!rad_path || !roc_path) {
                w.refusal = reason(Code::Tms4MatricesMissing, w.eye.eye);
                return;
            }
            try {
                EyeData data = read_eye(*rad_path, *roc_path);
                // Both files were readable, but no cell had a positive value in both matrices.
                if (data.points.empty()) {
                    w.refusal = reason(Code::NoValidDataFor, w.eye.eye);
                    return;
                }
                w.eye.points = std::move(data.points);
                w.eye.roc = std::move(data.roc);
                w.read = true;  // an eye whose pivot cannot be built is still shown
                // Called after read is set, so an exception from here leaves the eye shown but
                // without pivot text.
                if (points_read) points_read(w.eye.eye, w.eye.points);
                const auto& p = w.eye.points;
                w.eye.pivot = QByteArray::fromStdString(
                    build_pivot(w.eye.eye, p.angles, p.rays, p.vals, index.infos).to_text());
            } catch (const std::exception& e) {
                w.problem = QStringLiteral("❌ Erreur traitement %1: %2").arg(w.eye.eye, QString::fromUtf8(e.what()));
                if (!w.read)
                    w.refusal = reader_refusal::wrapping(reader_refusal::reason_of(e), Code::Tms4EyeFailed, w.eye.eye);
            }
        }));
    }
    // Waits for every eye before the results are looked at; the loop below then says the problems
    // in index order, whichever thread finished first.
    for (auto& t : tasks) t.get();
    for (EyeWork& w : work) {
        if (!w.problem.isEmpty()) say(w.problem);
        if (w.refusal) reading.refused.eyes[w.eye.eye] = *w.refusal;
        if (w.read) reading.eyes.push_back(std::move(w.eye));
    }
    return finish();
}

// The thumbnails of an import. Only the eye it is for (every eye when it
// names none) is drawn, on a thread started as soon as that eye's points
// are read, so that the drawing runs while the pivots are being built. The
// other eyes' thumbnails would be shown nowhere: they are only checked to
// have points enough for one, as an eye without a thumbnail is left out.
class Thumbnails {
public:
    struct Outcome {
        QString image;  // empty: not drawn
        // Kept apart from image because an eye that was only checked has enough points and still
        // no picture.
        bool usable = false;  // drawn, or points enough to draw it
        QStringList messages;
    };

    explicit Thumbnails(QString for_eye) : for_eye_(std::move(for_eye)) {}

    // On the eye's reading thread.
    void points_read(const QString& eye, const Tms4PointSet& points)
    {
        if (!draws(eye)) return;
        // The points are copied into the task, since the reading they belong to is used and moved
        // on while the drawing runs.
        auto drawing = std::async(std::launch::async,
                                  [eye, points] { return draw(eye, {points.angles, points.rays, points.vals}); });
        // Several reading threads may arrive at once, and the map allows only one change at a
        // time. The drawing is started before the lock is taken.
        const std::lock_guard<std::mutex> lock(mutex_);
        drawings_[eye] = std::move(drawing);
    }

    // On the publishing step's thread of the eye.
    Outcome take(const QString& eye, const std::array<std::vector<double>, 3>& points)
    {
        // The future is moved out under the lock and waited for outside it, so one slow drawing
        // does not hold up the other eyes.
        std::future<Outcome> drawing;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            const auto it = drawings_.find(eye);
            if (it != drawings_.end()) drawing = std::move(it->second);
        }
        if (drawing.valid()) return drawing.get();
        // Reached when no drawing was started for a wanted eye; it is then drawn here from the
        // points given.
        if (draws(eye)) return draw(eye, points);
        Outcome checked;
        const size_t count = thumbnail_points(points[0], points[1], points[2]).x.size();
        checked.usable = count >= kThumbnailMinPoints;
        if (!checked.usable) checked.messages << too_few_points(eye, count);
        return checked;
    }

private:
    bool draws(const QString& eye) const { return for_eye_.isEmpty() || eye == for_eye_; }

    // The drawing's lines are kept, to be said in the eyes' order.
    static Outcome draw(const QString& eye, const std::array<std::vector<double>, 3>& p)
    {
        // Collects the lines said while drawing; they travel in the outcome and are printed by
        // publish.
        const progress_lines::Capture said(progress_lines::Echo::Keep);
        Outcome drawn;
        const auto image = generate_topography_thumbnail(eye, p[0], p[1], p[2], QSize(200, 200), 100);
        if (image) drawn.image = *image;
        drawn.usable = image.has_value();
        drawn.messages = said.diagnostics().lines;
        return drawn;
    }

    QString for_eye_;
    // Guards drawings_ alone; for_eye_ is set at construction and only read afterwards.
    std::mutex mutex_;
    // A drawing that is never taken is waited for when the map is destroyed, as its future comes
    // from std::async.
    std::map<QString, std::future<Outcome>> drawings_;
};

// The importer's result through the shared publishing step: each eye's
// thumbnail (the eyes drawn at once; an eye without one is left out), then
// its two pivot files. refused, when given, learns why eyes are missing.
std::optional<reader_result::ReaderUIResult> publish(const Tms4Reading& reading, const QString& patient_name,
                                                     const QString& order_id, Thumbnails& thumbnails,
                                                     Tms4Refusals* refused)
{
    reader_publish::Reading shared;
    shared.diagnostics = reading.diagnostics;
    shared.refusal = reading.refused.all;
    shared.eyes_left_out = reading.refused.eyes;
    // Has an entry for each eye before the steps run, so the lookup in the write step adds nothing
    // to the map.
    std::map<QString, QByteArray> pivots;  // made while reading, on the eyes' own threads
    for (const Tms4Eye& eye : reading.eyes) {
        reader_publish::EyeExam exam;
        exam.eye = eye.eye;
        exam.entry.data = {eye.points.angles, eye.points.rays, eye.points.vals};
        exam.entry.polar = true;
        const json_file::Json* record = record_of(reading.index, eye.eye);
        // An eye without a record gets an empty object, not a null.
        exam.entry.infos = record ? *record : json_file::Json::object();
        exam.entry.roc_matrix = eye.roc;
        pivots[eye.eye] = eye.pivot;
        shared.eyes.push_back(std::move(exam));
    }

    reader_publish::EyeSteps steps;
    // An eye whose thumbnail is shown nowhere keeps an empty picture.
    steps.draw = [&thumbnails](const reader_publish::EyeExam& exam) -> std::optional<QString> {
        const Thumbnails::Outcome outcome = thumbnails.take(exam.eye, exam.entry.data);
        for (const QString& line : outcome.messages) say(line);
        // Returning nothing leaves the eye out of the result, while an empty path keeps it there
        // without a picture.
        if (!outcome.usable) return std::nullopt;
        return outcome.image;
    };
    // The same pivot twice per eye: the file under data/pivots (dated when
    // it was made) is written and synced, and the working-folder copy
    // becomes a second name for it (written out only where the file system
    // cannot link); queued when the caller does not wait for them.
    QString name = patient_name;
    steps.write = [&](const reader_publish::EyeExam& exam) {
        const QByteArray& text = pivots[exam.eye];
        if (text.isEmpty()) return;  // building the pivot failed (said while reading)
        // Filled in from the first eye written when the caller gave no name, and then kept for the
        // following eyes.
        if (name.isEmpty())
            name = record_text(record_of(reading.index, exam.eye), "Nom").value_or(QStringLiteral("Patient_Unknown"));
        using standard_pivot::PivotDevice;
        const QString target = standard_pivot::pivot_file_path(PivotDevice::TMS4, name, exam.eye, order_id);
        const QString copy = *standard_pivot::working_copy_path(PivotDevice::TMS4, exam.eye);
        QString target_error, copy_error;
        // A failure without any message gets a general one, since the loop below prints only
        // non-empty errors.
        if (!json_file::write_durable(target, text, 0644, copy, &target_error, &copy_error) && target_error.isEmpty() &&
            copy_error.isEmpty())
            target_error = QStringLiteral("écriture impossible");
        for (const auto& [path, error] : {std::pair{copy, copy_error}, std::pair{target, target_error}})
            if (!error.isEmpty())
                say(QStringLiteral("❌ Erreur traitement %1: Écriture du pivot impossible (%2) : %3")
                        .arg(exam.eye, path, error));
    };
    std::map<QString, reader_refusal::Reason> left_out;
    auto result = reader_publish::publish_each(std::move(shared), steps, &left_out);
    // The refusals of the publishing step replace the reading's own list of eyes, which was handed
    // to it in eyes_left_out.
    if (refused) *refused = Tms4Refusals{reading.refused.all, std::move(left_out)};
    return result;
}

std::optional<reader_result::ReaderUIResult> guarded_import(const QString& xref_path, const XrefParseResult* known,
                                                            const QString& patient_name, const QString& order_id,
                                                            const QString& thumbnail_eye, Tms4Refusals* refused)
{
    try {
        // Created before the reading because the reading threads call into it, and it must last
        // until publish has collected the drawings.
        Thumbnails thumbnails(thumbnail_eye);
        const Tms4Reading reading = read_export(
            xref_path, known, [&](const QString& eye, const Tms4PointSet& points) { thumbnails.points_read(eye, points); });
        return publish(reading, patient_name, order_id, thumbnails, refused);
    } catch (const std::exception& e) {
        // Only a failure to start a worker thread (or to allocate) ends here.
        say(QStringLiteral("❌ Erreur traitement TMS4: %1").arg(QString::fromUtf8(e.what())));
        // Leaves the caller a reason even when no reading exists to take one from.
        if (refused) *refused = Tms4Refusals{reader_refusal::reason_of(e), {}};
        return std::nullopt;
    }
}

}  // namespace

Tms4Reading read_tms4(const QString& xref_path, const XrefParseResult* index)
{
    // No callback is passed, so nothing is drawn; the result holds points and pivot text only.
    return read_export(xref_path, index);
}

std::optional<reader_result::ReaderUIResult> process_tms4_for_ui(const QString& xref_path,
                                                                  const QString& patient_name,
                                                                  const QString& order_id, Tms4Refusals* refused)
{
    // Without a known index the file is parsed during the import, and the empty eye asks for every
    // eye's thumbnail.
    return guarded_import(xref_path, nullptr, patient_name, order_id, QString(), refused);
}

std::optional<reader_result::ReaderUIResult> process_tms4_for_ui(const QString& xref_path, const XrefParseResult& index,
                                                                  const QString& patient_name, const QString& order_id,
                                                                  Tms4Refusals* refused, const QString& thumbnail_eye)
{
    // The caller's index is copied into the reading, so it has to last only for this call.
    return guarded_import(xref_path, &index, patient_name, order_id, thumbnail_eye, refused);
}

namespace {

struct DifferentialInput {
    XrefParseResult index;
    QString folder;
    EyeData data;
};

// Steps shared by both differential entries; nothing (printed) on a miss.
std::optional<DifferentialInput> differential_input(const QString& filepath, const QString& eye)
{
    DifferentialInput in;
    QString xref;
    // Takes either the index file or its folder. A path that is no existing file counts as a
    // folder, so a wrong path shows up as a failure to read its XREF.dat.
    if (QFileInfo(filepath).isFile()) {
        xref = filepath;
        in.folder = QFileInfo(filepath).absolutePath();
    } else {
        in.folder = filepath;
        xref = QDir(filepath).filePath(QStringLiteral("XREF.dat"));
    }
    // A failure here is thrown to differential, which prints it and returns nothing.
    in.index = parse_xref(xref);
    const auto id = in.index.file_id(eye);
    if (!id) {
        say(QStringLiteral("❌ Œil %1 non trouvé dans XREF").arg(eye));
        return std::nullopt;
    }
    // Wants the exact file names, where the import also accepts other letter cases.
    const auto rad = find_matrix_file(in.folder, QStringLiteral("RAD"), *id, false);
    const auto roc = find_matrix_file(in.folder, QStringLiteral("ROC"), *id, false);
    if (!rad || !roc) {
        say(QStringLiteral("❌ Fichiers RAD/ROC manquants pour %1").arg(eye));
        return std::nullopt;
    }
    in.data = read_eye(*rad, *roc);
    if (in.data.points.empty()) {
        say(QStringLiteral("❌ Aucune donnée valide pour %1").arg(eye));
        return std::nullopt;
    }
    return in;
}

// Both differential entries: the eye's pivot written to output_path; the
// earlier form also draws the thumbnail and wraps both in a record.
std::optional<json_file::Json> differential(const QString& filepath, const QString& output_path,
                                            const QString& patient_name, const QString& eye, bool with_thumbnail)
{
    try {
        const auto in = differential_input(filepath, eye);
        if (!in) return std::nullopt;
        say(QStringLiteral("📊 Pivot TMS4 %1 (%2) : %3 points").arg(patient_name, eye).arg(in->data.points.size()));
        const auto& p = in->data.points;
        // The pivot is written before any drawing, so a failed thumbnail leaves a complete file
        // behind and only makes image_path null.
        json_file::Json pivot = export_to_pivot_json(eye, p.angles, p.rays, p.vals, in->index.infos, output_path);
        if (!with_thumbnail) return pivot;
        const auto image = generate_topography_thumbnail(eye, p.angles, p.rays, p.vals);
        json_file::Json out = json_file::Json::object();
        out["pivot_path"] = output_path.toStdString();
        out["image_path"] = image ? json_file::Json(image->toStdString()) : json_file::Json(nullptr);
        out["topograph_type"] = "TMS4";
        out["pivot_data"] = std::move(pivot);
        return out;
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur TMS4 wrapper: %1").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

}  // namespace

// Returns the pivot's JSON itself, without drawing anything.
std::optional<json_file::Json> process_tms4_for_differential_corrected(const QString& filepath,
                                                                       const QString& output_path,
                                                                       const QString& patient_name,
                                                                       const QString& eye)
{
    return differential(filepath, output_path, patient_name, eye, false);
}

// Returns a record with the pivot's JSON under pivot_data, next to the paths of the written file
// and the thumbnail.
std::optional<json_file::Json> process_tms4_for_differential(const QString& filepath, const QString& output_path,
                                                             const QString& patient_name, const QString& eye)
{
    return differential(filepath, output_path, patient_name, eye, true);
}

}  // namespace tms4_pivot
