#pragma once
// Pentacam examinations exported as two section files in one folder: ".CUR"
// (front sagittal curvature matrix) and ".ELE" (front elevation matrix,
// patient and examination data), read into points on the device's square
// grid, keratometry, a thumbnail and a cartesian standard pivot.

#include "topographes/reader_io.h"
#include "topographes/reader_publish.h"
#include "topographes/reader_result.h"
#include "topographes/standard_pivot.h"
#include "utils/json_fwd.h"

#include <QSize>
#include <QString>
#include <map>
#include <optional>
#include <vector>

namespace pentacam_pivot {

// Section name -> key -> value text.
using SectionMap = std::map<QString, std::map<QString, QString>>;

// A device matrix, row by row. Every row has the same length; a row the file
// lacks is kept in its place, filled with -1 (no data).
using Matrix = std::vector<std::vector<double>>;

struct HeaderData {
    QString first_name, last_name, eye, date;
};

struct PentacamFiles {
    Matrix curvature;  // radii of curvature in mm, -1 without data
    Matrix elevation;  // front elevation in mm, -1 without data
    HeaderData header;
};

struct Points {
    std::vector<double> x, y, z;  // mm, mm, D
};

struct Keratometry {
    double k_steep = 0, k_flat = 0;        // D, 2 decimals
    double k_steep_mm = 0, k_flat_mm = 0;  // mm, 3 decimals
    double axis_steep = 0, axis_flat = 0;  // whole degrees
    double exc_steep = 0, exc_flat = 0;    // 2 decimals
};

// Largest section file read (bytes), its line bounds, the most key = value
// entries kept, and the largest matrix side accepted (real exams: 141).
constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;
constexpr reader_io::TextShape kTextShape{64 * 1024, 0};
constexpr size_t kMaxEntries = 65536;
constexpr int kMaxMatrixSide = 300;

// The section map of a ".CUR" or ".ELE" file; nothing (with the reason
// printed) when it cannot be read.
std::optional<SectionMap> load_TOMLlike_file(const QString& path);

// Both files' matrices and the ".ELE" header data. Throws
// reader_refusal::Refused with the reason when a file does not load or a
// matrix is malformed.
PentacamFiles read_pentacam_files(const QString& cur_path, const QString& ele_path);

// The points (x, y, power) of every cell with curvature and elevation data
// and 25 < power < 65 D; nothing when no cell gives one. Throws
// reader_refusal::Refused when the elevation matrix does not cover the
// curvature matrix.
std::optional<Points> pentacam_to_cartesian(const Matrix& curvature, const Matrix& elevation);

// Eccentricity along the meridian at angle_rad; nothing without enough
// apical and peripheral points in the band.
std::optional<double> calculate_eccentricity_pentacam(const std::vector<double>& x, const std::vector<double>& y,
                                                      const std::vector<double>& z, double angle_rad,
                                                      double band_width = 0.3);

// Meridian band estimate; nothing without enough central points.
std::optional<Keratometry> calculate_keratometry_pentacam(const std::vector<double>& x, const std::vector<double>& y,
                                                          const std::vector<double>& z);

// The ".ELE" eye text ("Right", "Left", "OD", "OS", "R", "L"), else the eye
// named by the folder or file names (left first), else "OD".
QString detect_eye(const QString& eye_text, const QString& folder_name, const QString& cur_name,
                   const QString& ele_name);

// Writes the cartesian pivot to file_name and returns it. Throws
// reader_refusal::Refused when it cannot be written.
standard_pivot::StandardPivot export_pentacam_to_pivot(const QString& eye, const std::vector<double>& x,
                                                       const std::vector<double>& y, const std::vector<double>& z,
                                                       const Matrix& elevation, const HeaderData& header,
                                                       const QString& file_name = QStringLiteral("pivot_pentacam.json"));

// PNG thumbnail of the points; a new temporary file unless output_path is
// given. Nothing when there are no points or it cannot be drawn or written.
std::optional<QString> generate_pentacam_thumbnail(const std::vector<double>& x, const std::vector<double>& y,
                                                   const std::vector<double>& z,
                                                   const QString& output_path = QString(),
                                                   QSize size = QSize(200, 200));

// The examination of a folder or of any of its files, as read: its eye with
// points, keratometry and pivot (the patient's name from the header when not
// given). Writes, draws and prints nothing; a failed read carries its reason.
reader_publish::Reading read_pentacam(const QString& filepath, const QString& patient_name = QString());

// filepath: the examination folder or any file in it. One eye, with infos,
// image_path, data and pivot_path; nothing when anything fails, with the
// reason left in why.
std::optional<reader_result::ReaderUIResult> process_pentacam_for_ui(
    const QString& filepath, const QString& patient_name = QString(), const QString& order_id = QString(),
    std::optional<reader_refusal::Reason>* why = nullptr);

// The eye's pivot of a folder's examination for the differential analysis,
// as read.
reader_publish::Reading read_pentacam_pivot(const QString& folder_path, const QString& patient_name,
                                            const QString& eye);

// Writes the folder's examination as a pivot to output_path for the given
// eye; {pivot_path, image_path, topograph_type, pivot_data} or nothing.
std::optional<json_file::Json> process_pentacam_for_differential(const QString& folder_path,
                                                                 const QString& output_path,
                                                                 const QString& patient_name, const QString& eye);

// Whether the path is a ".CUR" or ".ELE" file, or a folder directly holding
// both kinds (any letter case).
bool detect_pentacam(const QString& path);

// The eye the auto-import scan lists for a file: its header's "Eye=" value,
// else the eye line of its [PATIENT] section, else its folder's and file's
// names; "OD" when none says.
QString eye_from_file(const QString& path);

}  // namespace pentacam_pivot
