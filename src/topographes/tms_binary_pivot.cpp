/*
 * Builds a polar pivot from one parsed examination, all of it during construction of a TMSBinary.
 * load_folder resolves the path to a file, parses it, fills the header and then adds a point for
 * each cell of the ring and meridian grid. An error on the way leaves the constructor as an
 * exception, so no object without a pivot exists. The pivot's eye comes from the parsed file; the
 * constructor's eye argument is only stored.
 */
#include "topographes/tms_binary_pivot.h"

#include "data_cleaning_module/parametres.h"
#include "topographes/tms_binary.h"
#include "topographes/reader_io.h"
#include "utils/json_file.h"
#include "utils/logger_config.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

namespace tms_binary {

namespace {

const logger_config::ModuleLogger logger("topograph.tms_binary");

// The first ".tms" (else ".TMS") file of a folder, by name.
QString resolve_file(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) throw reader_io::FileNotFoundError(reader_refusal::reason(reader_refusal::Code::TmsNotFound, path));
    if (!info.isDir()) return info.absoluteFilePath();
    // The whole sorted list is tried for the lower-case suffix first, so a folder with A.TMS and
    // b.tms gives b.tms.
    const QStringList names = QDir(path).entryList(QDir::Files, QDir::Name);
    for (const QString& suffix : {QStringLiteral(".tms"), QStringLiteral(".TMS")})
        for (const QString& name : names)
            if (name.endsWith(suffix)) return QDir(path).absoluteFilePath(name);
    throw reader_io::FileNotFoundError(reader_refusal::reason(reader_refusal::Code::TmsNoFileInFolder, path));
}

// The pivot header holds radii; the parse gives dioptres.
std::optional<double> radius_of(const std::optional<double>& dioptres)
{
    // The negated test also turns away NaN, and zero never reaches the division. The flat
    // meridian, having the lower power, gets the larger radius.
    if (!dioptres || !(*dioptres > 0)) return std::nullopt;
    return parametres::kerato_factor / *dioptres;
}

std::string shown(const std::optional<double>& v) { return v ? QString::number(*v).toStdString() : "None"; }

}  // namespace

// load_folder runs while pivot is still being initialised, so it must not read that member.
TMSBinary::TMSBinary(const QString& folder_path, const std::optional<QString>& eye_)
    : folder_input(folder_path), eye(eye_), pivot(load_folder(folder_path))
{
}

models::Pivot TMSBinary::load_folder(const QString& folder_path) const
{
    const QString file = resolve_file(folder_path);
    logger()->info("Import TMS binaire : " + QFileInfo(file).fileName().toStdString());
    const TmsParseResult parsed = parse_tms_file(file);

    models::Header h;
    h.patient_name = (parsed.patient.first_name + QLatin1Char(' ') + parsed.patient.last_name).trimmed();
    h.eye = parsed.patient.eye;
    h.ring_number = kRings;
    h.meridian_number = kMeridians;
    h.topograph_type = models::TypeTopographe::POLAIRE;
    h.topographe_name = QStringLiteral("TMS4");
    h.k_flat = radius_of(parsed.keratometry.k_flat);
    h.k_steep = radius_of(parsed.keratometry.k_steep);
    h.axe_flat = parsed.keratometry.axe_flat;
    h.axe_steep = parsed.keratometry.axe_steep;
    h.exc_f = parsed.eccentricities.exc_flat;
    h.exc_s = parsed.eccentricities.exc_steep;

    models::Pivot pv(h);
    const auto& radii = ring_radii();
    for (int ring = 0; ring < kRings; ++ring)
        for (int m = 0; m < kMeridians; ++m) {
            // The central ring has radius 0; 0.001 keeps its 256 points at distinct positions.
            const double radius = radii[ring] == 0.0 ? 0.001 : radii[ring];
            const double power = parsed.matrices.diopters[m][ring];
            const double height = parsed.matrices.heights[m][ring];
            // An unusable power is marked -1 instead of being skipped, so the grid stays complete.
            // A cell missing from a short file thus gets curvature -1 but elevation 0.
            const double curvature = (power <= 0 || power > 60) ? -1.0 : power;
            const double elevation = std::fabs(height) > 10 ? -1.0 : height;
            pv._add_polar_point(ring, m, radius, elevation, curvature);
        }
    logger()->info("TMS binaire " + h.patient_name->toStdString() + " (" + h.eye->toStdString() + ") : K flat " +
                   shown(parsed.keratometry.k_flat) + " D, K steep " + shown(parsed.keratometry.k_steep) +
                   " D, exc " + shown(h.exc_f) + " / " + shown(h.exc_s) + ", " + std::to_string(pv.points.size()) +
                   " points");
    return pv;
}

}  // namespace tms_binary
