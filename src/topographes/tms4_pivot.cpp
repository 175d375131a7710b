#include "topographes/tms4_pivot.h"

#include "topographes/reader_io.h"
#include "utils/number_format.h"

#include <QDir>
#include <QFileInfo>

#include <charconv>
#include <cmath>
#include <iostream>
#include <stdexcept>

namespace tms4_pivot {

namespace {

void say(const QString& text) { std::cout << text.toStdString() << std::endl; }

// A failure that ends the reading of one XREF row's numeric fields.
struct RowError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

double to_number(const QString& text)
{
    const auto v = reader_io::parse_number(text);
    if (!v) throw RowError(reader_io::not_a_number_message(text).toStdString());
    return *v;
}

double mm_to_d_rounded(double mm)
{
    if (mm == 0.0) throw RowError("float division by zero");
    return number_format::round_to_decimals(337.5 / mm, 2);
}

// One SimK value in dioptres (see the unit rules of the index).
double simk_diopters(double v, const char* label)
{
    if (v >= 6.0 && v <= 10.0) return mm_to_d_rounded(v);
    if (v >= 30.0 && v <= 60.0) return v;
    say(QStringLiteral("[XREF] ⚠️ %1 valeur inhabituelle: %2").arg(QLatin1String(label), number_format::shortest(v)));
    if (v > 20.0) return v;
    return mm_to_d_rounded(v);
}

// Numbers of a matrix line: blanks and commas separate; other tokens skipped.
void parse_matrix_line(const char* begin, const char* end, std::vector<double>& row)
{
    const char* p = begin;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == ',' || *p == '\v' || *p == '\f')) ++p;
        const char* start = p;
        while (p < end && !(*p == ' ' || *p == '\t' || *p == ',' || *p == '\v' || *p == '\f')) ++p;
        if (start == p) continue;
        const char* s = start;
        if (*s == '+' && p - s > 1 && s[1] != '-' && s[1] != '+') ++s;
        double value = 0;
        const auto res = std::from_chars(s, p, value);
        if (res.ec == std::errc() && res.ptr == p && std::isfinite(value)) row.push_back(value);
    }
}

}  // namespace

std::optional<QString> XrefParseResult::file_id(const QString& eye) const
{
    for (const auto& [e, id] : eyes)
        if (e == eye) return id;
    return std::nullopt;
}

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

QString xref_file_id(const QString& field)
{
    QString id = field.trimmed();
    const int cut = std::max(id.lastIndexOf(QLatin1Char('\\')), id.lastIndexOf(QLatin1Char('/')));
    if (cut >= 0) id = id.mid(cut + 1);
    id.remove(QStringLiteral(".TMS"));
    id.remove(QStringLiteral(".tms"));
    QString clean;
    clean.reserve(id.size());
    for (const QChar c : id)
        if (c.category() != QChar::Other_Control) clean += c;
    if (clean == QLatin1String(".") || clean == QLatin1String("..")) clean.clear();
    return clean;
}

std::optional<QString> find_matrix_file(const QString& folder, const QString& prefix, const QString& id,
                                        bool any_case)
{
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.contains(QLatin1Char('\\'))) return std::nullopt;
    const QDir dir(folder);
    const QString wanted = prefix + QStringLiteral("_1_") + id + QStringLiteral(".dat");
    QString name;
    if (!any_case) {
        if (QFileInfo(dir.filePath(wanted)).isFile()) name = wanted;
    } else {
        const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString& entry : entries)
            if (entry.compare(wanted, Qt::CaseInsensitive) == 0 &&
                entry.mid(prefix.size(), id.size() + 3) == QStringLiteral("_1_") + id) {
                name = entry;
                break;
            }
    }
    if (name.isEmpty()) return std::nullopt;
    const QString path = dir.absoluteFilePath(name);
    // The name holds no separator, so it stays in the folder; check anyway.
    if (QFileInfo(path).absoluteDir() != QDir(dir.absolutePath())) return std::nullopt;
    return path;
}

XrefParseResult parse_xref(const QString& xref_path)
{
    const QStringList lines =
        reader_io::split_lines(reader_io::decode_utf8_lossy(reader_io::read_file_bytes(xref_path, kMaxXrefBytes)));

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
        if (pos_eye >= f.size() || pos_file >= f.size())
            throw std::runtime_error(QStringLiteral("XREF.dat ligne %1 : trop courte pour les colonnes de l'œil et du fichier")
                                         .arg(li + 1)
                                         .toStdString());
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

        auto field = [&f](std::optional<int> pos) -> std::optional<QString> {
            if (!pos || *pos >= f.size()) return std::nullopt;
            const QString t = f[*pos].trimmed();
            if (t.isEmpty()) return std::nullopt;
            return t;
        };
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
                rec["MinK"] = (v >= 6.0 && v <= 10.0) ? mm_to_d_rounded(v) : v;
            }
            const std::pair<std::optional<int>, const char*> excs[] = {{pos_es, "Es"}, {pos_em, "Em"}};
            for (const auto& [pos, name] : excs) {
                const auto t = field(pos);
                if (!t) continue;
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
        result.set_eye(eye, id, std::move(rec));
    }
    return result;
}

Matrix read_matrix_file(const QString& filepath, bool roc_filter)
{
    if (filepath.isEmpty()) throw reader_io::FileNotFoundError("Fichier introuvable : ''");
    const QByteArray bytes = reader_io::read_file_bytes(filepath, kMaxMatrixBytes);
    const bool filter = roc_filter && QFileInfo(filepath).fileName().contains(QLatin1String("roc"), Qt::CaseInsensitive);

    Matrix m;
    size_t cells = 0;
    const char* p = bytes.constData();
    const char* end = p + bytes.size();
    std::vector<double> row;
    while (p <= end) {
        const char* line_end = p;
        while (line_end < end && *line_end != '\n' && *line_end != '\r') ++line_end;
        row.clear();
        parse_matrix_line(p, line_end, row);
        if (!row.empty()) {
            if (row.size() > kMaxMatrixCols || m.size() >= kMaxMatrixRows || cells + row.size() > kMaxMatrixCells)
                throw std::runtime_error(
                    QStringLiteral("Matrice TMS4 trop grande : %1").arg(filepath).toStdString());
            if (!m.empty() && row.size() != m.front().size())
                throw std::runtime_error(QStringLiteral("Matrice TMS4 irrégulière : %1 (ligne de %2 valeurs, %3 attendues)")
                                             .arg(filepath)
                                             .arg(row.size())
                                             .arg(m.front().size())
                                             .toStdString());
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

std::pair<Matrix, Matrix> crop_to_common_shape(const Matrix& rad, const Matrix& roc)
{
    const size_t rows = std::min(rad.size(), roc.size());
    const size_t cols = rows == 0 ? 0 : std::min(rad.front().size(), roc.front().size());
    Matrix a(rows), b(rows);
    for (size_t i = 0; i < rows; ++i) {
        a[i].assign(rad[i].begin(), rad[i].begin() + static_cast<std::ptrdiff_t>(std::min(cols, rad[i].size())));
        b[i].assign(roc[i].begin(), roc[i].begin() + static_cast<std::ptrdiff_t>(std::min(cols, roc[i].size())));
    }
    return {std::move(a), std::move(b)};
}

Tms4PointSet tms4_points_from_matrices(const Matrix& rad, const Matrix& roc)
{
    if (rad.size() != roc.size()) throw std::invalid_argument("RAD et ROC de formes différentes");
    Tms4PointSet set;
    const size_t n = rad.size();
    for (size_t i = 0; i < n; ++i) {
        if (rad[i].size() != roc[i].size()) throw std::invalid_argument("RAD et ROC de formes différentes");
        const double angle = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n);
        for (size_t j = 0; j < rad[i].size(); ++j) {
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

}  // namespace tms4_pivot
