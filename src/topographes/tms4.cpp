/*
 * Turns a TMS-4 index into one JSON record per eye and computes keratometry, eccentricity and a
 * radial profile from matrices, then formats some of this as text lines for display. parse_xref
 * passes the decoded file through read_csv_rows and stores each OD or OS row in an
 * XrefParseResult. The matrix calculations treat rows and columns as an image centred on (rows /
 * 2, cols / 2) and return nothing or an empty profile for an empty matrix. Reading matrices and
 * running the console are delegated to tms4_pivot, which receives this module's functions as
 * callbacks. The functions share no mutable state.
 */
#include "topographes/tms4.h"

#include "topographes/reader_io.h"
#include "utils/number_format.h"

#include "utils/numeric/grid.h"
#include "utils/numeric/stats.h"
#include "utils/progress_lines.h"

#include <Eigen/Dense>
#include <cmath>
#include <iostream>
#include <numeric>
#include <stdexcept>

namespace tms4 {

namespace {

void say(const QString& text) { progress_lines::say(text); }

// Throws instead of returning a default, so that the try block in parse_xref stops at the first
// bad number of a row.
double to_number(const QString& text)
{
    const auto v = reader_io::parse_number(text);
    if (!v) throw std::invalid_argument(reader_io::not_a_number_message(text).toStdString());
    return *v;
}

// Below 15 a K value is a radius in millimetres.
double k_diopters(double v)
{
    // A radius of 7.5 becomes 337.5 / 7.5 = 45 D, while 43.25 is taken as dioptres already. Zero
    // falls in the radius branch and has to be refused before the division.
    if (v < 15.0) {
        if (v == 0.0) throw std::invalid_argument("float division by zero");
        v = 337.5 / v;
    }
    return number_format::round_to_decimals(v, 2);
}

// A record that is not an object, a missing key and a value of another type all give nothing, so
// callers need no checks of their own.
std::optional<double> record_number(const json_file::Json& record, const char* key)
{
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

QString record_text(const json_file::Json& record, const char* key)
{
    if (!record.is_object()) return QString();
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return QString();
    return QString::fromStdString(it->get<std::string>());
}

// An absent value counts as zero here; the display functions use this to drop lines that have
// nothing to show.
bool non_zero(const std::optional<double>& v) { return v && *v != 0; }

const QString kRule(30, QLatin1Char('-'));

}  // namespace

// One pass over the characters, with quoted deciding whether commas and line ends are data or
// separators. The text a,"b ""c""",d gives the three fields a, b "c" and d.
std::vector<QStringList> read_csv_rows(const QString& text)
{
    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    bool at_field_start = true;  // nothing read yet in this field
    bool row_open = false;       // something (even a separator) read in this row
    const int n = text.size();
    auto end_row = [&] {
        // A blank line gives a row with no fields, not one with a single empty field. After "a,"
        // the row is still open, so the empty field behind the comma is added and the row has two.
        if (row_open) row << field;
        rows.push_back(row);
        row.clear();
        field.clear();
        at_field_start = true;
        row_open = false;
    };
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // A doubled quote adds one quote and skips the second; otherwise the second would
                // be read as the end of the field.
                if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            // Consumes CR LF as one line end, or an empty row would follow each line of such a
            // file.
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) ++i;
            end_row();
            continue;
        }
        row_open = true;
        // A quote opens a quoted field only as its first character. Later in a field it is
        // ordinary text, so 5"x stays as it is.
        if (c == QLatin1Char('"') && at_field_start) {
            quoted = true;
            at_field_start = false;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
            at_field_start = true;
        } else {
            field += c;
            at_field_start = false;
        }
    }
    // Stores a last row that has no line end, including one whose quoted field was never closed.
    // Text that ends with a line end gets no extra row.
    if (row_open) end_row();
    return rows;
}

// Works with fixed column positions and never looks at the header's names. Failures to read the
// file go to the caller, while a bad number costs only the rest of its own row's values.
XrefParseResult parse_xref(const QString& xref_path)
{
    const QByteArray bytes = reader_io::read_text_file(xref_path, tms4_pivot::kMaxXrefBytes, tms4_pivot::kXrefShape);
    const QString text = reader_io::decode_utf8_lossy(bytes);
    const std::vector<QStringList> rows = read_csv_rows(text);

    XrefParseResult result;
    for (size_t r = 1; r < rows.size(); ++r) {
        const QStringList& f = rows[r];
        // Eight fields are the least that lets f[7] be read; the columns beyond that are each
        // tested by present.
        if (f.size() < 8) continue;
        const QString eye = f[6].trimmed();
        const QString id = tms4_pivot::xref_file_id(f[7]);
        if (eye != QLatin1String("OD") && eye != QLatin1String("OS")) continue;

        json_file::Json rec = json_file::Json::object();
        rec["LastName"] = f[1].toStdString();
        rec["FirstName"] = f[2].toStdString();
        rec["Date"] = f[5].toStdString();
        rec["Nom"] = (f[1] + QLatin1Char(' ') + f[2]).toStdString();

        auto present = [&f](int pos) { return pos < f.size() && !f[pos].trimmed().isEmpty(); };
        // Values stored before a failed conversion stay in the record, the ones after it are
        // missing, and the record is kept by set_eye either way.
        try {
            std::optional<double> k1, k2;
            double a1 = 0, a2 = 0;
            if (present(8)) k1 = k_diopters(to_number(f[8]));
            if (present(9)) a1 = to_number(f[9]);
            if (present(10)) k2 = k_diopters(to_number(f[10]));
            if (present(11)) a2 = to_number(f[11]);
            // Both powers are needed before any K key is written. The lower one becomes the flat
            // value and takes its own axis along: radii 8.0 at 180 and 7.5 at 90 give KFlat 42.19
            // at 180 and KSteep 45 at 90. A blank angle counts as 0.
            if (k1 && k2) {
                const bool first_flat = *k1 < *k2;
                rec["KFlat"] = first_flat ? *k1 : *k2;
                rec["KSteep"] = first_flat ? *k2 : *k1;
                rec["AxisFlat"] = first_flat ? a1 : a2;
                rec["AxisSteep"] = first_flat ? a2 : a1;
                rec["SimK1"] = *k1;
                rec["SimK1_Ang"] = a1;
                rec["SimK2"] = *k2;
                rec["SimK2_Ang"] = a2;
            }
            if (present(12)) rec["MinK"] = k_diopters(to_number(f[12]));
            if (present(14)) rec["CYL"] = to_number(f[14]);
            if (present(40)) {
                const double es = to_number(f[40].trimmed());
                rec["Es"] = es;
                rec["ExcSteep"] = es;
            }
            if (present(41)) {
                const double em = to_number(f[41].trimmed());
                rec["Em"] = em;
                rec["ExcFlat"] = em;
            }
            rec["Diam"] = "11.80";
        } catch (const std::exception& e) {
            say(QStringLiteral("[XREF] Erreur conversion pour %1: %2").arg(eye, QString::fromUtf8(e.what())));
        }
        result.set_eye(eye, id, std::move(rec));
    }
    return result;
}

Matrix read_tms4_matrix(const QString& filepath) { return tms4_pivot::read_matrix_file(filepath, false); }

double mm_to_diopters(double value) { return value; }

std::optional<json_file::Json> calculate_central_keratometry(const Matrix& roc_matrix, double zone_diameter_mm)
{
    if (roc_matrix.empty() || roc_matrix.front().empty()) return std::nullopt;
    const int rows = static_cast<int>(roc_matrix.size());
    const int cols = static_cast<int>(roc_matrix.front().size());
    const int cr = rows / 2, cc = cols / 2;
    // Scales millimetres to cells by the column count and truncates: 3 mm on 256 columns gives 1.5
    // * 256 / 10 = 38.4, so 38 cells, used along rows as well.
    const int radius = static_cast<int>(zone_diameter_mm / 2 * cols / 10.0);
    std::vector<double> zone;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < static_cast<int>(roc_matrix[r].size()); ++c) {
            const double v = roc_matrix[r][c];
            if (std::hypot(r - cr, c - cc) <= radius && v > 30 && v < 60) zone.push_back(v);
        }
    // The mean below divides by the number of values, so an empty zone has to leave here.
    if (zone.empty()) return std::nullopt;
    const double k1 = numeric::percentile(zone, 5), k2 = numeric::percentile(zone, 95);
    const double km = std::accumulate(zone.begin(), zone.end(), 0.0) / static_cast<double>(zone.size());
    auto r2 = [](double v) { return number_format::round_to_decimals(v, 2); };
    // The zone as a decimal number: "3.0mm", "2.5mm".
    QString zone_text = QString::number(zone_diameter_mm, 'g', 15);
    // QString::number writes 3.0 as "3", so the ".0" is put back; 2.5 already has its point.
    if (!zone_text.contains(QLatin1Char('.')) && !zone_text.contains(QLatin1Char('e'))) zone_text += ".0";
    json_file::Json out = json_file::Json::object();
    out["K1"] = r2(k1);
    out["K2"] = r2(k2);
    out["Km"] = r2(km);
    // Taken from the unrounded powers, so it can differ by 0.01 from the rounded ones: 43.004 and
    // 44.006 show as 43.00 and 44.01 but give 1.00.
    out["Astig"] = r2(k2 - k1);
    out["Zone"] = (zone_text + "mm").toStdString();
    return out;
}

std::optional<double> calculate_eccentricity(const Matrix& rad_matrix, const Matrix& roc_matrix)
{
    if (roc_matrix.empty() || roc_matrix.front().empty()) return std::nullopt;
    const int rows = static_cast<int>(roc_matrix.size());
    const int cols = static_cast<int>(roc_matrix.front().size());
    const int cr = rows / 2, cc = cols / 2;
    std::vector<double> dist, vals;
    // Visits only cells present in both matrices, so their shapes may differ; the centre comes
    // from the ROC matrix.
    for (int r = 0; r < rows && r < static_cast<int>(rad_matrix.size()); ++r)
        for (int c = 0; c < static_cast<int>(std::min(roc_matrix[r].size(), rad_matrix[r].size())); ++c)
            if (rad_matrix[r][c] > 0 && roc_matrix[r][c] > 0) {
                dist.push_back(std::hypot(r - cr, c - cc));
                vals.push_back(roc_matrix[r][c]);
            }
    if (dist.empty()) return std::nullopt;
    const double largest = *std::max_element(dist.begin(), dist.end());
    // When the centre cell is the only one to qualify, the largest distance is 0 and cannot be
    // divided by.
    if (!(largest > 0)) return std::nullopt;
    const auto n = static_cast<Eigen::Index>(dist.size());
    Eigen::MatrixXd a(n, 3);
    Eigen::VectorXd b(n);
    for (Eigen::Index k = 0; k < n; ++k) {
        const double x = dist[static_cast<size_t>(k)] / largest;
        a(k, 0) = x * x;
        a(k, 1) = x;
        a(k, 2) = 1;
        b(k) = vals[static_cast<size_t>(k)];
    }
    // Least squares for c(0) * x² + c(1) * x + c(2), with x between 0 and 1.
    const Eigen::VectorXd c = a.colPivHouseholderQr().solve(b);
    if (!c.allFinite()) return std::nullopt;
    // With c(0) = 4 and c(2) = 44 this is sqrt(4 / 44), rounded to 0.30. The small addend keeps a
    // zero constant term from dividing by zero.
    const double e = std::min(std::sqrt(std::abs(c(0)) / (std::abs(c(2)) + 0.000001)), 0.99);
    if (!std::isfinite(e)) return std::nullopt;
    return number_format::round_to_decimals(e, 2);
}

std::optional<tms4_pivot::ViewerRun> run_console(const QString& folder)
{
    tms4_pivot::ConsoleReaders readers;
    readers.parse_xref = [](const QString& path) { return parse_xref(path); };
    readers.read_matrix = [](const QString& path) { return read_tms4_matrix(path); };
    // The console takes K1, K2 and Astig in this order. The lookups rely on
    // calculate_central_keratometry writing these keys whenever it returns an object.
    readers.central_keratometry = [](const Matrix& roc) -> std::optional<std::array<double, 3>> {
        const auto k = calculate_central_keratometry(roc);
        if (!k) return std::nullopt;
        return std::array<double, 3>{(*k)["K1"].get<double>(), (*k)["K2"].get<double>(),
                                     (*k)["Astig"].get<double>()};
    };
    readers.write_pivots = false;
    return tms4_pivot::run_export_console(folder, readers);
}

CurvatureProfile radial_curvature_profile(const Matrix& roc_matrix)
{
    CurvatureProfile profile;
    if (roc_matrix.empty()) return profile;
    const int rows = static_cast<int>(roc_matrix.size());
    const int cols = static_cast<int>(roc_matrix.front().size());
    const int cr = rows / 2, cc = cols / 2;
    const std::vector<double> angles = numeric::linspace(0.0, 2 * M_PI, 36);
    // For 34 rows and 256 columns the smaller centre index is 17, so r runs from 1 to 16.
    for (int r = 1; r < std::min(cr, cc); ++r) {
        double sum = 0;
        int n = 0;
        for (double a : angles) {
            const int row = static_cast<int>(cr + r * std::sin(a));
            const int col = static_cast<int>(cc + r * std::cos(a));
            if (row < 0 || row >= rows || col < 0 || col >= static_cast<int>(roc_matrix[row].size())) continue;
            const double v = roc_matrix[row][col];
            if (v > 0) sum += v, ++n;
        }
        profile.distance_mm.push_back(r * 0.1);
        // NaN instead of a skipped entry keeps both vectors the same length.
        profile.value.push_back(n > 0 ? sum / n : std::nan(""));
    }
    return profile;
}

QString static_map_title(const QString& eye, const json_file::Json& record)
{
    return eye + QStringLiteral(" - ") + record_text(record, "LastName") + QLatin1Char(' ') +
           record_text(record, "FirstName") + QStringLiteral(" - ") + record_text(record, "Date");
}

QStringList keratometry_box_lines(const Matrix& roc_matrix, const json_file::Json& record)
{
    using number_format::fixed;
    QStringList lines{QStringLiteral("KÉRATOMÉTRIE CENTRALE (3mm)"), kRule};
    // Without a usable zone the box keeps its title and rule but shows no values for it.
    if (const auto k = calculate_central_keratometry(roc_matrix)) {
        const QString d = QStringLiteral(" D");
        lines << QStringLiteral("K1 (plat):     ") + fixed((*k)["K1"].get<double>()) + d
              << QStringLiteral("K2 (cambré):   ") + fixed((*k)["K2"].get<double>()) + d
              << QStringLiteral("Km (moyen):    ") + fixed((*k)["Km"].get<double>()) + d
              << QStringLiteral("Astigmatisme:  ") + fixed((*k)["Astig"].get<double>()) + d;
    }
    const auto k1 = record_number(record, "SimK1"), a1 = record_number(record, "SimK1_Ang");
    const auto k2 = record_number(record, "SimK2"), a2 = record_number(record, "SimK2_Ang");
    const auto cyl = record_number(record, "CYL");
    // SimK1, both axes and the cylinder must be there for the index's section; a missing SimK2
    // drops only its own line.
    if (non_zero(k1) && a1 && a2 && cyl) {
        lines << QString() << QStringLiteral("VALEURS XREF") << kRule;
        lines << QStringLiteral("SimK1: %1 D @ %2°").arg(fixed(*k1), fixed(*a1, 0));
        if (k2) lines << QStringLiteral("SimK2: %1 D @ %2°").arg(fixed(*k2), fixed(*a2, 0));
        lines << QStringLiteral("CYL:   %1 D").arg(fixed(*cyl));
    }
    return lines;
}

QStringList eccentricity_box_lines(const json_file::Json& record)
{
    const auto es = record_number(record, "Es");
    // Es decides whether there is a box at all, so a record with only Em gives no lines.
    if (!non_zero(es)) return {};
    QStringList lines{QStringLiteral("Excentricité (XREF):"),
                      QStringLiteral("Es (serrée) = ") + number_format::fixed(*es)};
    const auto em = record_number(record, "Em");
    if (non_zero(em)) lines << QStringLiteral("Em (plate) = ") + number_format::fixed(*em);
    return lines;
}

}  // namespace tms4
