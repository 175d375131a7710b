/*
 * Builds a cartesian pivot from one parsed export. The constructor calls load_folder, which
 * resolves the path to a file, parses it, fills the header and adds one point for each value of
 * the tangential grid, with the height found at the same row and column. Cells without a usable
 * value are kept and marked -1, so the grid keeps its shape. Failures leave as exceptions, and no
 * object is then made.
 */
#include "topographes/medmont_mxf_pivot.h"

#include "data_cleaning_module/parametres.h"
#include "topographes/medmont_mxf.h"
#include "topographes/reader_io.h"
#include "utils/json_file.h"
#include "utils/logger_config.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

namespace medmont_mxf {

namespace {

const logger_config::ModuleLogger logger("topograph.medmont_mxf");

// A path to a file is taken as it is, whatever its extension. In a folder the first match by name
// wins, with ".mxf" tried over all names before ".MXF"; subfolders are not searched.
QString resolve_file(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) throw reader_io::FileNotFoundError(reader_refusal::reason(reader_refusal::Code::MxfNotFound, path));
    if (!info.isDir()) return info.absoluteFilePath();
    const QStringList names = QDir(path).entryList(QDir::Files, QDir::Name);
    for (const QString& suffix : {QStringLiteral(".mxf"), QStringLiteral(".MXF")})
        for (const QString& name : names)
            if (name.endsWith(suffix)) return QDir(path).absoluteFilePath(name);
    throw reader_io::FileNotFoundError(reader_refusal::reason(reader_refusal::Code::MxfNoFileInFolder, path));
}

// The pivot header holds radii; the file's K are taken as dioptres.
std::optional<double> radius_of(const std::optional<double>& dioptres)
{
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // values, before the division.
    if (!dioptres || !(*dioptres > 0)) return std::nullopt;
    return parametres::kerato_factor / *dioptres;
}

std::string shown(const std::optional<double>& v) { return v ? QString::number(*v).toStdString() : "None"; }

}  // namespace

// load_folder runs while pivot is still being built, so it must not use that member. The eye
// argument is just stored; the pivot's eye comes from the file.
MedmontMXF::MedmontMXF(const QString& folder_path, const std::optional<QString>& eye_)
    : folder_input(folder_path), eye(eye_), pivot(load_folder(folder_path))
{
}

models::Pivot MedmontMXF::load_folder(const QString& folder_path) const
{
    const QString file = resolve_file(folder_path);
    logger()->info("Import Medmont MXF : " + QFileInfo(file).fileName().toStdString());
    const MxfParseResult parsed = parse_mxf_file(file);

    models::Header h;
    h.topograph_type = models::TypeTopographe::CARTESIEN;
    h.topographe_name = QStringLiteral("Medmont");
    // Both branches set the name because the log line at the end dereferences it. Trimming removes
    // the stray space when one of the two names is empty.
    if (parsed.patient)
        h.patient_name = (parsed.patient->first_name + QLatin1Char(' ') + parsed.patient->last_name).trimmed();
    else
        h.patient_name = QString();
    if (parsed.test_info) {
        h.eye = parsed.test_info->eye;
        if (parsed.test_info->date) h.capture_date = parsed.test_info->date->date();
    }
    if (parsed.keratometry) {
        h.k_flat = radius_of(parsed.keratometry->k_flat);
        h.k_steep = radius_of(parsed.keratometry->k_steep);
        h.axe_flat = parsed.keratometry->axe_flat;
        h.axe_steep = parsed.keratometry->axe_steep;
    }
    h.exc_f = parsed.eccentricities.exc_flat;
    h.exc_s = parsed.eccentricities.exc_steep;

    const auto tangential = parsed.grids.find(QStringLiteral("TangentialCurvature"));
    // Also reached when the element exists but held no readable line, since the parser then stores
    // no grid.
    if (tangential == parsed.grids.end())
        throw reader_io::ValueError(reader_refusal::reason(reader_refusal::Code::MxfNoTangential));
    const MxfGrid& grid = tangential->second;
    h.row_number = static_cast<int>(grid.rows);
    h.col_number = static_cast<int>(grid.cols);

    const auto heights_it = parsed.grids.find(QStringLiteral("CornealHeight"));
    const MxfGrid* heights = heights_it == parsed.grids.end() ? nullptr : &heights_it->second;
    // Values sit on the grid's edges, so 50 columns from -6 to 6 are 12 / 49, about 0.245 mm,
    // apart. The lower bound of 1 avoids dividing by zero for a count of 0 or 1.
    const double dx = (grid.x_range.second - grid.x_range.first) / std::max<double>(grid.cols - 1, 1);
    const double dy = (grid.y_range.second - grid.y_range.first) / std::max<double>(grid.rows - 1, 1);

    models::Pivot pv(h);
    // Walks the rows actually read, not the declared counts, so short or uneven rows stay within
    // bounds.
    for (size_t r = 0; r < grid.data.size(); ++r)
        for (size_t c = 0; c < grid.data[r].size(); ++c) {
            const double v = grid.data[r][c];
            const bool missing = grid.missing_value && v == *grid.missing_value;
            const double curvature = (missing || !(v > 0)) ? -1.0 : parametres::kerato_factor / v;
            double elevation = -1.0;
            // Heights are matched by index, without looking at their own corner coordinates; a
            // cell outside a smaller height grid keeps -1.
            if (heights && r < heights->data.size() && c < heights->data[r].size()) {
                const double e = heights->data[r][c];
                // The magnitude test catches missing-value markers of 1e10 and more: the parser
                // drops a declared marker beyond that size, leaving nothing to compare with.
                if (!(heights->missing_value && e == *heights->missing_value) && std::fabs(e) < 1e10) elevation = e;
            }
            const double x = grid.x_range.first + static_cast<double>(c) * dx;
            // Row 0 lies at the low end of y, and y grows with the row number.
            const double y = grid.y_range.first + static_cast<double>(r) * dy;
            pv._add_cartesian_point(static_cast<int>(r), static_cast<int>(c), x, y, elevation, curvature);
        }
    logger()->info("Medmont MXF " + h.patient_name->toStdString() + " (" + h.eye.value_or(QString()).toStdString() +
                   ") : K flat " + shown(h.k_flat) + " mm, K steep " + shown(h.k_steep) + " mm, exc " + shown(h.exc_f) +
                   " / " + shown(h.exc_s) + ", " + std::to_string(pv.points.size()) + " points");
    return pv;
}

}  // namespace medmont_mxf
