/*
 * Turns a parsed examination into what the importer and the auto-import scan take. For an import,
 * process_tms_binary_for_ui has read_tms_binary fill one EyeExam, then passes the reading to
 * publish with a callback that draws the picture from the same points. The scan goes through
 * scanned_patient, which parses the file independently and keeps only names and eye. Parse errors
 * are thrown by tms_binary and handled here by read_quietly on the first path and by a catch on
 * the second.
 */
#include "topographes/tms_binary_reader.h"

#include "topographes/reader_io.h"
#include "topographes/simple_thumbnail.h"
#include "utils/progress_lines.h"

#include <QFileInfo>

#include <cmath>

namespace tms_binary_reader {

namespace {

using json_file::Json;

const QString kFailure = QStringLiteral("❌ Erreur TMS Binary: ");

}  // namespace

// The three vectors grow together, so index i describes one point in all of them; a skipped cell
// leaves no gap. Angles follow the meridian numbering, without the 37.5 degree shift of the
// keratometry axes.
PolarPoints points_of(const tms_binary::TmsMatrix& diopters)
{
    PolarPoints out;
    const size_t meridians = diopters.size();
    const int rings = tms_binary::kRings;
    for (int ring = 0; ring < rings; ++ring) {
        // With 34 rings, ring 0 is at 0 mm, ring 11 at 5 * 11 / 33 = 1.67 mm and ring 33 at 5 mm.
        // The test on rings avoids a division by zero for a single ring.
        const double radius = rings > 1 ? kOuterRadius * ring / (rings - 1) : 0.0;
        for (size_t m = 0; m < meridians; ++m) {
            const double d = diopters[m][static_cast<size_t>(ring)];
            // Written as a negation so that NaN is dropped too, along with the zero cells of a
            // short file.
            if (!(d > kMinPower && d < kMaxPower)) continue;
            out.angles.push_back(2.0 * M_PI * static_cast<double>(m) / static_cast<double>(meridians));
            out.rays.push_back(radius);
            out.vals.push_back(d);
        }
    }
    return out;
}

Json keratometry_of(const tms_binary::TmsParseResult& parsed)
{
    const auto& k = parsed.keratometry;
    // All six arguments have the same type, so the compiler cannot catch a swap: flat comes before
    // steep in each pair.
    return keratometry::camel_record(k.k_flat, k.k_steep, k.axe_flat, k.axe_steep, parsed.eccentricities.exc_flat,
                                     parsed.eccentricities.exc_steep);
}

bool detect(const QString& path)
{
    return reader_io::has_extension_or_holds_one(path, QStringLiteral(".tms"));
}

reader_publish::Reading read_tms_binary(const QString& path, const QString& eye, const QString& patient_name)
{
    return reader_publish::read_quietly(
        [&](reader_publish::Reading& reading) {
            // Finding and parsing the file inside the callback lets read_quietly turn their
            // exceptions into a failed reading.
            const auto parsed =
                tms_binary::parse_tms_file(reader_io::first_file_with_extension(path, QStringLiteral(".tms")));
            reader_publish::EyeExam exam;
            exam.eye = parsed.patient.eye.isEmpty() ? eye : parsed.patient.eye;
            const QString name = scan_names::joined_name(parsed.patient.first_name, parsed.patient.last_name);
            exam.patient_name = name.isEmpty() ? patient_name : name;
            PolarPoints points = points_of(parsed.matrices.diopters);
            // The vectors are moved out, so points must not be used after this line.
            exam.entry.data = {std::move(points.angles), std::move(points.rays), std::move(points.vals)};
            exam.entry.polar = true;
            exam.entry.infos = keratometry_of(parsed);
            exam.entry.patient_name = exam.patient_name;
            reading.eyes.push_back(std::move(exam));
        },
        kFailure);
}

std::optional<reader_result::ReaderUIResult> process_tms_binary_for_ui(const QString& path,
                                                                      const QString& patient_name,
                                                                      const QString& /*order_id*/, const QString& eye,
                                                                      std::optional<reader_refusal::Reason>* why)
{
    return reader_publish::publish(read_tms_binary(path, eye, patient_name), kFailure,
                                   [](reader_publish::EyeExam& exam) -> std::optional<QString> {
        // The importer writes this device's only pivot; a picture that
        // cannot be drawn leaves the import without one.
        const auto& [angles, rays, vals] = exam.entry.data;
        std::vector<double> x, y;
        x.reserve(vals.size());
        y.reserve(vals.size());
        for (size_t i = 0; i < vals.size(); ++i) {
            // Meridian 64 has angle π/2, so a point on the outer ring there lands at x = 0, y = 5.
            x.push_back(rays[i] * std::cos(angles[i]));
            y.push_back(rays[i] * std::sin(angles[i]));
        }
        return simple_thumbnail::draw(x, y, vals).value_or(QString());
    }, why);
}

scan_names::PatientEye scanned_patient(const QString& path)
{
    const QFileInfo info(path);
    // Filled before the parse, so a throw below still leaves a complete entry to list.
    scan_names::PatientEye out{scan_names::stem_of(info.fileName()), QStringLiteral("OD")};
    try {
        const auto parsed = tms_binary::parse_tms_file(path);
        const QString name = scan_names::listed_name(parsed.patient.first_name, parsed.patient.last_name);
        if (!name.isEmpty()) out.patient = name;
        if (!parsed.patient.eye.isEmpty()) out.eye = parsed.patient.eye;
    } catch (const std::exception& e) {
        progress_lines::say(QStringLiteral("⚠️ Erreur parse TMS binaire %1: ").arg(info.fileName()) +
                            QString::fromUtf8(e.what()));
    }
    return out;
}

}  // namespace tms_binary_reader
