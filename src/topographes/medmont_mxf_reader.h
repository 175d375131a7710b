#pragma once
// Medmont E300 exports (".mxf") as the importer reads them: the eye's points
// from a curvature grid, the camel keratometry and the names the file holds,
// read apart from publishing (the plain thumbnail). The file itself is
// parsed by medmont_mxf.

#include "topographes/medmont_mxf.h"
#include "topographes/reader_publish.h"
#include "topographes/reader_refusal.h"
#include "topographes/reader_result.h"
#include "topographes/scan_names.h"
#include "utils/json_file.h"

#include <QString>
#include <optional>
#include <vector>

namespace medmont_mxf_reader {

// Points strictly between these powers are kept.
constexpr double kMinPower = 30.0;
constexpr double kMaxPower = 60.0;

struct CartesianPoints {
    std::vector<double> x, y;  // mm
    std::vector<double> z;     // D
};

// The points of a curvature grid, row by row (outer loop): missing and
// non-positive cells skipped, values above 3 read as radii (337.5 / v).
// Throws reader_refusal::Refused for a grid of one row or column or with
// fewer data than it declares.
CartesianPoints points_of(const medmont_mxf::MxfGrid& grid);

// The camel keratometry record, null for a value the file lacks.
json_file::Json keratometry_of(const medmont_mxf::MxfParseResult& parsed);

// Whether the path is a ".mxf" file, or a folder directly holding one (any
// letter case).
bool detect(const QString& path);

// A file, or a folder standing for its first ".mxf" entry, as read: one eye
// (the test's, else the one asked for) with the points of its axial grid
// (else its tangential one), keratometry and the patient the file names
// (else the given name). Writes, draws and prints nothing; a failed read
// carries its reason.
reader_publish::Reading read_medmont_mxf(const QString& path, const QString& eye, const QString& patient_name);

// The importer's entry: the reading with the plain thumbnail of its points
// (an empty path when none could be drawn), or nothing when the file cannot
// be read (reason printed, and left in why).
std::optional<reader_result::ReaderUIResult> process_medmont_mxf_for_ui(
    const QString& path, const QString& patient_name, const QString& order_id, const QString& eye,
    std::optional<reader_refusal::Reason>* why = nullptr);

// What the auto-import scan lists for a file: the patient it names and its
// eye; its name less extension and "OD" when it cannot be parsed (said).
scan_names::PatientEye scanned_patient(const QString& path);

}  // namespace medmont_mxf_reader
