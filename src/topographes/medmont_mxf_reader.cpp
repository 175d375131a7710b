/*
 * Serves the importer and the folder scan from the same parser. read_medmont_mxf turns one file
 * into at most one eye, with points from points_of and keratometry from keratometry_of, and
 * process_medmont_mxf_for_ui publishes that reading with a thumbnail. scanned_patient parses the
 * file separately, for a name and an eye to list. Values found in the file take precedence over
 * those passed in by the caller.
 */
#include "topographes/medmont_mxf_reader.h"

#include "topographes/reader_io.h"
#include "topographes/simple_thumbnail.h"
#include "utils/progress_lines.h"

#include <QFileInfo>

namespace medmont_mxf_reader {

namespace {

using json_file::Json;
using reader_refusal::Code;
using reader_refusal::refuse;

const QString kFailure = QStringLiteral("❌ Erreur Medmont MXF: ");

}  // namespace

// Flattens a grid into three parallel lists, leaving out cells that are missing, not positive or
// out of range, so the result need not be rectangular. Grids smaller than they declare are
// refused; rows and columns beyond the declared size are ignored.
CartesianPoints points_of(const medmont_mxf::MxfGrid& grid)
{
    CartesianPoints out;
    // Two rows and two columns are the least that give a step; a count of 1 would divide by zero
    // below.
    if (grid.cols < 2 || grid.rows < 2) refuse(Code::MxfGridTooSmall, grid.rows, grid.cols);
    // The parser merely warns about a differing row count, so this check is what keeps the row
    // index below within the data.
    if (grid.data.size() < static_cast<size_t>(grid.rows)) refuse(Code::MxfGridIncomplete, grid.data.size(), grid.rows);
    const double dx = (grid.x_range.second - grid.x_range.first) / static_cast<double>(grid.cols - 1);
    const double dy = (grid.y_range.second - grid.y_range.first) / static_cast<double>(grid.rows - 1);
    for (long r = 0; r < grid.rows; ++r) {
        const auto& row = grid.data[static_cast<size_t>(r)];
        // Line lengths vary freely in the parsed grid, so each row is checked before it is
        // indexed. The reported row number starts at 0.
        if (row.size() < static_cast<size_t>(grid.cols)) refuse(Code::MxfRowIncomplete, r, row.size(), grid.cols);
        for (long c = 0; c < grid.cols; ++c) {
            const double v = row[static_cast<size_t>(c)];
            if (grid.missing_value && v == *grid.missing_value) continue;
            if (!(v > 0)) continue;
            // Values above 3 go through 337.5 / v, so 7.5 becomes 45, and smaller ones are kept as
            // they are. The result must then lie strictly between the two bounds.
            const double power = v > 3 ? 337.5 / v : v;
            if (!(power > kMinPower && power < kMaxPower)) continue;
            out.x.push_back(grid.x_range.first + static_cast<double>(c) * dx);
            out.y.push_back(grid.y_range.first + static_cast<double>(r) * dy);
            out.z.push_back(power);
        }
    }
    return out;
}

Json keratometry_of(const medmont_mxf::MxfParseResult& parsed)
{
    const medmont_mxf::MxfKeratometry none;
    const auto& k_in = parsed.keratometry ? *parsed.keratometry : none;
    return keratometry::camel_record(k_in.k_flat, k_in.k_steep, k_in.axe_flat, k_in.axe_steep,
                                     parsed.eccentricities.exc_flat, parsed.eccentricities.exc_steep);
}

bool detect(const QString& path)
{
    return reader_io::has_extension_or_holds_one(path, QStringLiteral(".mxf"));
}

// The reading is filled inside the callback, where the parser and points_of may throw; kFailure is
// handed over as the prefix for such failures.
reader_publish::Reading read_medmont_mxf(const QString& path, const QString& eye, const QString& patient_name)
{
    return reader_publish::read_quietly(
        [&](reader_publish::Reading& reading) {
            const auto parsed =
                medmont_mxf::parse_mxf_file(reader_io::first_file_with_extension(path, QStringLiteral(".mxf")));
            reader_publish::EyeExam exam;
            exam.eye = parsed.test_info && !parsed.test_info->eye.isEmpty() ? parsed.test_info->eye : eye;
            const QString name =
                parsed.patient ? scan_names::joined_name(parsed.patient->first_name, parsed.patient->last_name) : QString();
            exam.patient_name = name.isEmpty() ? patient_name : name;

            // The axial grid is preferred and the tangential one used just when there is no axial
            // entry. An axial grid that points_of refuses is not replaced by the tangential one.
            auto grid = parsed.grids.find(QStringLiteral("AxialCurvature"));
            if (grid == parsed.grids.end()) grid = parsed.grids.find(QStringLiteral("TangentialCurvature"));
            if (grid == parsed.grids.end()) {
                reading.refuse(QStringLiteral("❌ "), reader_refusal::reason(Code::MxfNoCurvatureGrid));
                return;
            }
            // Done before the exam is added to the reading, so a refused grid leaves no
            // half-filled eye behind. The lists are then moved, not copied, into the entry.
            CartesianPoints points = points_of(grid->second);
            exam.entry.data = {std::move(points.x), std::move(points.y), std::move(points.z)};
            exam.entry.infos = keratometry_of(parsed);
            exam.entry.patient_name = exam.patient_name;
            reading.eyes.push_back(std::move(exam));
        },
        kFailure);
}

std::optional<reader_result::ReaderUIResult> process_medmont_mxf_for_ui(const QString& path,
                                                                       const QString& patient_name,
                                                                       const QString& /*order_id*/,
                                                                       const QString& eye,
                                                                       std::optional<reader_refusal::Reason>* why)
{
    return reader_publish::publish(read_medmont_mxf(path, eye, patient_name), kFailure,
                                   [](reader_publish::EyeExam& exam) -> std::optional<QString> {
        // The importer writes this device's only pivot; a picture that
        // cannot be drawn leaves the import without one.
        const auto& [x, y, z] = exam.entry.data;
        // A failed drawing becomes an empty path instead of nothing, so the callback returns a
        // value in both cases.
        return simple_thumbnail::draw(x, y, z).value_or(QString());
    }, why);
}

// Starts from the file's stem and "OD" and replaces them with what the file states, so an
// unreadable file still gets an entry in the list. The path must be the file itself, as folders
// are not resolved here, and the whole file is parsed, grids included.
scan_names::PatientEye scanned_patient(const QString& path)
{
    const QFileInfo info(path);
    scan_names::PatientEye out{scan_names::stem_of(info.fileName()), QStringLiteral("OD")};
    try {
        const auto parsed = medmont_mxf::parse_mxf_file(path);
        if (parsed.patient) {
            const QString name = scan_names::listed_name(parsed.patient->first_name, parsed.patient->last_name);
            if (!name.isEmpty()) out.patient = name;
        }
        if (parsed.test_info && !parsed.test_info->eye.isEmpty()) out.eye = parsed.test_info->eye;
    } catch (const std::exception& e) {
        // The error is reported and not passed on, so one bad file does not end the caller's scan;
        // out still holds its defaults when the parse itself throws.
        progress_lines::say(QStringLiteral("⚠️ Erreur parse MXF %1: ").arg(info.fileName()) +
                            QString::fromUtf8(e.what()));
    }
    return out;
}

}  // namespace medmont_mxf_reader
