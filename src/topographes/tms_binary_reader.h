#pragma once
// Tomey TMS binary exams (".tms") as the importer reads them: the eye's
// points from the dioptre matrix, the camel keratometry the file's fits give
// and the names it holds, read apart from publishing (the plain thumbnail).
// The file itself is parsed by tms_binary.

#include "topographes/tms_binary.h"
#include "topographes/reader_publish.h"
#include "topographes/reader_refusal.h"
#include "topographes/reader_result.h"
#include "topographes/scan_names.h"
#include "utils/json_file.h"

#include <QString>
#include <optional>
#include <vector>

namespace tms_binary_reader {

// Points strictly between these powers are kept.
constexpr double kMinPower = 30.0;
constexpr double kMaxPower = 60.0;
// Outer ring radius (mm); rings are evenly spaced from 0.
constexpr double kOuterRadius = 5.0;

struct PolarPoints {
    std::vector<double> angles;  // rad
    std::vector<double> rays;    // mm
    std::vector<double> vals;    // D
};

// Polar points of a dioptre matrix [meridian][ring], ring by ring (outer
// loop) and meridian by meridian.
PolarPoints points_of(const tms_binary::TmsMatrix& diopters);

// The camel keratometry record, null for a value the file lacks.
json_file::Json keratometry_of(const tms_binary::TmsParseResult& parsed);

// Whether the path is a ".tms" file, or a folder directly holding one (any
// letter case).
bool detect(const QString& path);

// A file, or a folder standing for its first ".tms" entry, as read: one eye
// (the file's, else the one asked for) with its polar points, keratometry
// and the patient the file names (else the given name). Writes, draws and
// prints nothing; a failed read carries its reason.
reader_publish::Reading read_tms_binary(const QString& path, const QString& eye, const QString& patient_name);

// The importer's entry: the reading with the plain thumbnail of its points
// (an empty path when none could be drawn), or nothing when the file cannot
// be read (reason printed, and left in why).
std::optional<reader_result::ReaderUIResult> process_tms_binary_for_ui(
    const QString& path, const QString& patient_name, const QString& order_id, const QString& eye,
    std::optional<reader_refusal::Reason>* why = nullptr);

// What the auto-import scan lists for a file: the patient it names and its
// eye; its name less extension and "OD" when it cannot be parsed (said).
scan_names::PatientEye scanned_patient(const QString& path);

}  // namespace tms_binary_reader
