/*
 * Turns one eye's reading into a flat record of points and that record into the pivot file. The
 * TMS and MXF steps run their reader, print its lines and pass the first eye through processed_of.
 * generate_pivot_json finds the wearer, has simple_importer_pivot build the text, writes it and
 * hands back the path. The record's polar flag decides which three vectors count, so code that
 * needs x, y, z goes through extract_xyz. Nothing here is kept between calls.
 */
#include "services/topography/importer_support.h"

#include "topographes/medmont_mxf_reader.h"
#include "topographes/reader_publish.h"
#include "topographes/simple_thumbnail.h"
#include "topographes/standard_pivot.h"
#include "topographes/tms_binary_reader.h"
#include "utils/json_file.h"
#include "utils/parallel_rows.h"
#include "utils/pivot_manager.h"
#include "utils/progress_lines.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>

namespace importer_support {

using json_file::Json;

namespace {

using progress_lines::say;
using reader_refusal::Reason;

QString error_text(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

}  // namespace

Xyz extract_xyz(const ProcessedTopography& p)
{
    if (!p.polar) return {p.x, p.y, p.z};
    Xyz out;
    // The shortest vector sets the count, so unequal lengths lose their tail instead of being read
    // past the end: 100 angles, 100 rays and 98 vals give 98 points.
    const size_t n = std::min({p.angles.size(), p.rays.size(), p.vals.size()});
    out.x.reserve(n);
    out.y.reserve(n);
    out.z.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // Angles are in radians: a ray of 2 mm at angle 0 gives (2, 0), at pi/2 it gives about (0,
        // 2). The value itself passes through unchanged as z.
        out.x.push_back(p.rays[i] * std::cos(p.angles[i]));
        out.y.push_back(p.rays[i] * std::sin(p.angles[i]));
        out.z.push_back(p.vals[i]);
    }
    return out;
}

// The entry's three data columns have no names of their own; polar alone tells whether they are
// angles, rays and vals or x, y and z. detected_eye stays unset here, since the entry is not asked
// for it; callers that know the eye fill it in.
ProcessedTopography processed_of(const reader_result::ReaderEyeResult& entry)
{
    ProcessedTopography p;
    p.polar = entry.polar;
    if (p.polar) {
        p.angles = entry.data[0];
        p.rays = entry.data[1];
        p.vals = entry.data[2];
    } else {
        p.x = entry.data[0];
        p.y = entry.data[1];
        p.z = entry.data[2];
    }
    p.keratometry = entry.infos;
    p.patient_name = entry.patient_name;
    p.thumbnail = entry.image_path;
    return p;
}

void tms_points(const tms_binary::TmsMatrix& diopters, ProcessedTopography& out)
{
    // x, y and z of out are left as they were; with polar set, extract_xyz and point_count no
    // longer look at them.
    tms_binary_reader::PolarPoints points = tms_binary_reader::points_of(diopters);
    out.polar = true;
    out.angles = std::move(points.angles);
    out.rays = std::move(points.rays);
    out.vals = std::move(points.vals);
}

void mxf_points(const medmont_mxf::MxfGrid& grid, ProcessedTopography& out)
{
    out.polar = false;
    // Emptied before points_of, which can throw: a refused grid then leaves out without points
    // rather than with those of an earlier one.
    out.x.clear();
    out.y.clear();
    out.z.clear();
    medmont_mxf_reader::CartesianPoints points = medmont_mxf_reader::points_of(grid);
    out.x = std::move(points.x);
    out.y = std::move(points.y);
    out.z = std::move(points.z);
}

namespace {

// A reading's one eye as the processing step's record, its lines said.
std::optional<ProcessedTopography> step_of(const reader_publish::Reading& reading, std::optional<Reason>* why)
{
    // Printed before the test, so a refused reading still shows its lines.
    reading.diagnostics.print();
    if (!reading.ok()) {
        if (reading.refusal) reader_refusal::tell(why, *reading.refusal);
        return std::nullopt;
    }
    const reader_publish::EyeExam& exam = reading.eyes.front();
    ProcessedTopography out = processed_of(exam.entry);
    // Unset is not the same as empty: unset asks the import to draw the picture, empty says that
    // none could be drawn.
    out.thumbnail.reset();
    out.detected_eye = exam.eye;
    return out;
}

}  // namespace

std::optional<ProcessedTopography> process_tms_binary(const QString& file_path, const QString& eye,
                                                      const QString& patient_name, std::optional<Reason>* why)
{
    return step_of(tms_binary_reader::read_tms_binary(file_path, eye, patient_name), why);
}

std::optional<ProcessedTopography> process_medmont_mxf(const QString& file_path, const QString& eye,
                                                       const QString& patient_name, std::optional<Reason>* why)
{
    return step_of(medmont_mxf_reader::read_medmont_mxf(file_path, eye, patient_name), why);
}

std::optional<QString> generate_simple_image(const std::vector<double>& x, const std::vector<double>& y,
                                             const std::vector<double>& z, const QString& /*eye*/)
{
    return simple_thumbnail::draw(x, y, z);
}

std::string simple_importer_pivot(const ProcessedTopography& data, const QString& eye, const QString& patient_name,
                                  qint64 wearer_id, const QString& topograph_type, const QString& created_at)
{
    Json header = Json::object();
    header["patient"]["name"] = patient_name.toStdString();
    header["patient"]["eye"] = eye.toStdString();
    header["patient"]["wearer_id"] = wearer_id;
    header["keratometry"] = data.keratometry;
    header["topograph"]["name"] = topograph_type.toStdString();
    header["topograph"]["type"] = "SimpleImporter";
    header["created_at"] = created_at.toStdString();

    // Laid out as json_file::dump lays out the whole document with an indent
    // of 2, the points written straight out: a tree of tens of thousands of
    // small objects would cost more than the text itself.
    const Xyz xyz = extract_xyz(data);
    // Cartesian vectors come back from extract_xyz as they are, so their lengths are levelled here
    // too.
    const size_t n = std::min({xyz.x.size(), xyz.y.size(), xyz.z.size()});
    std::string out;
    // 96 bytes a point is only an estimate to spare reallocations; 1000 points reserve 97024
    // bytes, and a longer text still grows as needed.
    out.reserve(96 * n + 1024);
    out += "{\n  \"header\": ";
    json_file::append_dump(out, header, 2, false, 1);
    out += ",\n  \"points\": ";
    if (n == 0) {
        out += "[]";
    } else {
        // The points' text in a few parts at once, joined in order.
        const int count = static_cast<int>(std::min<size_t>(n, static_cast<size_t>(INT32_MAX)));
        // Parts may finish in any order, but the map is walked by ascending first index. If the
        // part starting at 3000 is stored before the one starting at 0, the text still begins with
        // point 0.
        std::map<int, std::string> parts;  // by first point
        std::mutex parts_lock;
        // The lambda borrows xyz, parts and parts_lock by reference, and parts is read right
        // after, so run must not return before the last part is stored.
        parallel_rows::run(count, 2000, [&](int first, int last) {
            std::string part;
            part.reserve(96 * static_cast<size_t>(last - first));
            for (int i = first; i < last; ++i) {
                // Only point 0 of the whole set goes without a leading comma. A part starting at
                // 3000 therefore opens with one, and the parts can be joined with nothing between
                // them.
                part += i == 0 ? "\n    {\n      \"x\": " : ",\n    {\n      \"x\": ";
                json_file::append_number(part, xyz.x[static_cast<size_t>(i)]);
                part += ",\n      \"y\": ";
                json_file::append_number(part, xyz.y[static_cast<size_t>(i)]);
                part += ",\n      \"z\": ";
                json_file::append_number(part, xyz.z[static_cast<size_t>(i)]);
                part += "\n    }";
            }
            // Taken only once the part's text is complete, so threads wait for each other just for
            // the insertion.
            const std::lock_guard<std::mutex> lock(parts_lock);
            parts[first] = std::move(part);
        });
        out += '[';
        for (const auto& [first, part] : parts) out += part;
        out += "\n  ]";
    }
    out += "\n}";
    return out;
}

std::optional<QString> generate_pivot_json(const ProcessedTopography& data, const QString& eye,
                                           const QString& patient_name, const QString& topograph_type,
                                           std::string* text)
{
    try {
        qint64 wearer_id = 0;
        // A failed lookup and an id of 0 are treated alike: the pivot is still written, with
        // wearer id 0 in both its name and its header.
        const auto id = pivot_manager::get_or_create_wearer_id(patient_name);
        if (id && *id != 0) wearer_id = *id;
        else say(QStringLiteral("⚠️ Impossible d'obtenir wearer_id, utilisation format legacy"));

        const QString path = json_file::free_path(QDir(pivot_manager::get_pivots_folder())
                                 .filePath(pivot_manager::generate_pivot_filename(wearer_id, patient_name, eye,
                                                                                  topograph_type)));
        const QString filename = QFileInfo(path).fileName();
        std::string pivot =
            simple_importer_pivot(data, eye, patient_name, wearer_id, topograph_type, standard_pivot::iso_now());
        QString why;
        // Thrown to reach the catch below, so a failed write ends like any other error: a printed
        // line and no path.
        if (!json_file::write_durable(path, QByteArray::fromStdString(pivot), 0644, {}, &why))
            throw std::runtime_error(why.toStdString());
        say(QStringLiteral("💾 Pivot sauvegardé: ") + filename);
        // Moved out only after the write succeeded; on failure the caller's string is untouched.
        if (text) *text = std::move(pivot);
        return path;
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur génération pivot: ") + error_text(e));
    }
    return std::nullopt;
}

}  // namespace importer_support
