#pragma once
// Pieces of the topography importer that do not depend on a device reader:
// the record a processing step returns, the steps of the TMS binary and MXF
// readers as such records, the fallback thumbnail, and the importer's own
// pivot file (header with patient, wearer id, keratometry and topographer,
// then one {x, y, z} object per point), named after the wearer.
//
// Every operation catches its own errors, prints the reason and returns
// nothing, so an import goes on without a thumbnail or a pivot path.

#include "topographes/medmont_mxf.h"
#include "topographes/tms_binary.h"
#include "topographes/reader_refusal.h"
#include "topographes/reader_result.h"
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
    // What the reader drew from these very points, which the import shows
    // instead of drawing it again: its path, or empty when it could draw
    // none; nothing when the import is to draw it.
    std::optional<QString> thumbnail;

    // Number of z values (cartesian) or of vals (polar).
    size_t point_count() const { return polar ? vals.size() : z.size(); }
};

struct Xyz {
    std::vector<double> x, y, z;
};

// The cartesian points; polar ones as x = r cos(theta), y = r sin(theta).
Xyz extract_xyz(const ProcessedTopography& processed);

// The processing step's record of a reader's entry for one eye: its
// points, keratometry, the patient the file names, and the picture it drew
// (an empty path when it could draw none).
ProcessedTopography processed_of(const reader_result::ReaderEyeResult& entry);

// Polar points of a dioptre matrix [meridian][ring] (tms_binary_reader).
void tms_points(const tms_binary::TmsMatrix& diopters, ProcessedTopography& out);

// Cartesian points of a curvature grid (medmont_mxf_reader). Throws
// reader_refusal::Refused for a grid of one row or column or with fewer data
// than it declares.
void mxf_points(const medmont_mxf::MxfGrid& grid, ProcessedTopography& out);

// The two processing steps as records: (path, requested eye, given name);
// nothing when the file is refused, with the reason left in why.
std::optional<ProcessedTopography> process_tms_binary(const QString& file_path, const QString& eye,
                                                      const QString& patient_name,
                                                      std::optional<reader_refusal::Reason>* why = nullptr);
std::optional<ProcessedTopography> process_medmont_mxf(const QString& file_path, const QString& eye,
                                                       const QString& patient_name,
                                                       std::optional<reader_refusal::Reason>* why = nullptr);

// The plain thumbnail (simple_thumbnail::draw); the path of a new temporary
// PNG, or nothing.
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
