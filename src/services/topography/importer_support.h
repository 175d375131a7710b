#pragma once
// Pieces of the topography importer that do not depend on a device reader:
// the point cloud and keratometry of Tomey TMS binary exams and Medmont E300
// MXF exports, the fallback thumbnail renderer, and the importer's own pivot
// file (header with patient, wearer id, keratometry and topographer, then
// one {x, y, z} object per point), named after the wearer.
//
// Every operation catches its own errors, prints the reason and returns
// nothing, so an import goes on without a thumbnail or a pivot path.

#include "topograph/medmont_mxf.h"
#include "topograph/tms_binary.h"
#include "topographes/reader_refusal.h"
#include "utils/json_file.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace importer_support {

// What a processing step returns: cartesian x, y (mm) and z (D), or polar
// angles (rad), rays (mm) and vals (D); the eye's keratometry record; and,
// for the types whose files name them, the eye and the patient.
struct ProcessedTopography {
    bool polar = false;
    std::vector<double> x, y, z;
    std::vector<double> angles, rays, vals;
    json_file::Json keratometry = json_file::Json::object();
    std::optional<QString> detected_eye;
    std::optional<QString> patient_name;
    // The thumbnail when the reader already drew it from these very points
    // (TMS-4): the import shows it instead of drawing it again.
    std::optional<QString> thumbnail;

    // Number of z values (cartesian) or of vals (polar).
    size_t point_count() const { return polar ? vals.size() : z.size(); }
};

struct Xyz {
    std::vector<double> x, y, z;
};

// The cartesian points; polar ones as x = r cos(theta), y = r sin(theta).
Xyz extract_xyz(const ProcessedTopography& processed);

// Points strictly between these powers are kept.
constexpr double kMinPower = 30.0;
constexpr double kMaxPower = 60.0;
// Outer ring radius of a TMS exam (mm); rings are evenly spaced from 0.
constexpr double kTmsOuterRadius = 5.0;

// Polar points of a dioptre matrix [meridian][ring], ring by ring (outer
// loop) and meridian by meridian.
void tms_points(const tms_binary::TmsMatrix& diopters, ProcessedTopography& out);

// Cartesian points of a curvature grid, row by row (outer loop): missing
// and non-positive cells skipped, values above 3 read as radii (337.5 / v).
// Throws reader_refusal::Refused for a grid of one row or column or with
// fewer data than it declares.
void mxf_points(const medmont_mxf::MxfGrid& grid, ProcessedTopography& out);

// The camel keratometry record ("KFlat", "KSteep", "AxisFlat",
// "AxisSteep", "ExcFlat", "ExcSteep"), null for a value the file lacks.
json_file::Json camel_keratometry(const tms_binary::TmsParseResult& parsed);
json_file::Json camel_keratometry(const medmont_mxf::MxfParseResult& parsed);

// A folder path replaced by its first entry (by name) ending with the
// extension in any case; any other path, or a folder without one, unchanged.
QString first_file_with_extension(const QString& path, const QString& extension);

// The two processing steps: (path, requested eye, given name); nothing
// when the file is refused, with the reason left in why.
std::optional<ProcessedTopography> process_tms_binary(const QString& file_path, const QString& eye,
                                                      const QString& patient_name,
                                                      std::optional<reader_refusal::Reason>* why = nullptr);
std::optional<ProcessedTopography> process_medmont_mxf(const QString& file_path, const QString& eye,
                                                       const QString& patient_name,
                                                       std::optional<reader_refusal::Reason>* why = nullptr);

// 200 x 200 pixel contour map (20 jet levels) of cubic-interpolated,
// Gaussian-smoothed points, masked beyond the farthest point; the path of a
// new temporary PNG, or nothing.
std::optional<QString> generate_simple_image(const std::vector<double>& x, const std::vector<double>& y,
                                             const std::vector<double>& z, const QString& eye);

// The pivot document's text (JSON, indent 2); polar points are written as
// x, y.
std::string simple_importer_pivot(const ProcessedTopography& data, const QString& eye, const QString& patient_name,
                                  qint64 wearer_id, const QString& topograph_type, const QString& created_at);

// Writes the pivot under "data/pivots" with the wearer-based name (wearer id
// 0 when the lookup fails; the write may be queued, see
// json_file::DeferredWrites); its path, or nothing. text, when given,
// receives the pivot's text as written.
std::optional<QString> generate_pivot_json(const ProcessedTopography& data, const QString& eye,
                                           const QString& patient_name,
                                           const QString& topograph_type = QStringLiteral("Unknown"),
                                           std::string* text = nullptr);

}  // namespace importer_support
