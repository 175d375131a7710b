#pragma once
// CSO Phoenix / Sirius examinations exported as ";"-separated CSV text with
// decimal commas, in three layouts ("sirius", "standard", "extended"): the
// point set from the curvature radii per meridian and ring, keratometry
// (file header, ring fit or meridian bands), a thumbnail from the common
// renderer and the polar standard pivot.

#include "topographes/reader_io.h"
#include "topographes/reader_publish.h"
#include "topographes/reader_result.h"
#include "topographes/standard_pivot.h"
#include "utils/json_fwd.h"

#include <QSize>
#include <QString>
#include <optional>
#include <vector>

namespace phoenix_pivot {

// Largest file read (bytes), its line bounds, and the largest curvature
// table accepted: real exams have 256 meridians of 31 or 32 rings.
constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;
constexpr reader_io::TextShape kTextShape{64 * 1024, 100000};
constexpr int kMaxMeridians = 1024;
constexpr int kMaxRings = 128;
constexpr int kMaxCells = 32768;
// Rings of the 1.3 to 1.7 mm zone fitted for the keratometry, closest first.
constexpr int kMaxFittedRings = 8;

struct PhoenixRecord {
    QString variant;                                // "sirius", "standard" or "extended"
    std::vector<double> radii;                      // ring radii, mm
    std::vector<double> angles;                     // meridian angles 2 pi i / M, rad
    std::vector<std::vector<double>> curvature_mm;  // [meridian][ring], radius of curvature
    int num_meridians = 0;
    int num_radii = 0;
    std::optional<QString> patient_first_name, patient_last_name, patient_eye;
    std::optional<double> header_k_flat_mm, header_k_steep_mm;
    std::optional<double> header_axis_flat, header_axis_steep;
    std::optional<double> header_eccentricity;
};

struct Points {
    std::vector<double> x, y, z;  // mm, mm, D
};

struct Keratometry {
    double k_flat = 0, k_steep = 0;        // D, 2 decimals
    double k_flat_mm = 0, k_steep_mm = 0;  // mm, 3 decimals
    double axis_flat = 0, axis_steep = 0;  // whole degrees in [0, 180)
    double exc_flat = 0, exc_steep = 0;    // 2 decimals
};

// One ring's fit of K(theta) = k0 + A cos(2 (theta - phi)).
struct RingFit {
    double k0 = 0, amplitude = 0, phi = 0;  // D, D, rad
    double rmse = 0, r2 = 0;
};

// Reads the file. Throws reader_refusal::Refused with the reason.
PhoenixRecord read_phoenix_csv(const QString& path);

// Points with 30 < power < 60 D, meridian by meridian, ring by ring.
Points phoenix_to_cartesian(const PhoenixRecord& record);

// Least-squares fit of k0 + A cos(2 (theta - phi)) started at (k0, 0.6, 0)
// (Levenberg-Marquardt, at most max_evaluations model evaluations); nothing
// when it does not converge.
std::optional<RingFit> simk_model(const std::vector<double>& theta, const std::vector<double>& k, double k0_start,
                                  int max_evaluations = 3000);

// Eccentricity along the meridian at angle_rad; nothing without at least 3
// apical and 3 peripheral points in the band.
std::optional<double> calculate_eccentricity_phoenix(const std::vector<double>& x, const std::vector<double>& y,
                                                     const std::vector<double>& z, double angle_rad);

// The header's K, else the ring fit (with the record), else meridian bands;
// nothing when there are no points or no band has enough points.
std::optional<Keratometry> calculate_keratometry_from_phoenix(const std::vector<double>& x,
                                                              const std::vector<double>& y,
                                                              const std::vector<double>& z,
                                                              const PhoenixRecord* record = nullptr);

// The eye of the examination: "Exam_Eye" (OD/OS, Right/Left and the like),
// else the file name, else "OD".
QString detect_eye(const PhoenixRecord& record, const QString& file_name);

// The patient name an import uses (given name, header names, file name).
QString patient_name_for(const QString& given, const PhoenixRecord& record, const QString& file_name);

// Writes the polar pivot to file_name and returns it. patient: a text, or a
// record whose "name" is used ("Unknown Patient" otherwise). Throws
// reader_refusal::Refused when it cannot be written.
standard_pivot::StandardPivot export_phoenix_to_pivot(const QString& eye, const std::vector<double>& x,
                                                      const std::vector<double>& y, const std::vector<double>& z,
                                                      const json_file::Json& patient,
                                                      const QString& file_name = QStringLiteral("pivot_phoenix.json"),
                                                      const PhoenixRecord* record = nullptr);

// The common renderer's thumbnail (a new PNG file); nothing for fewer than 10
// points or when the renderer draws nothing.
std::optional<QString> generate_topography_thumbnail(const QString& eye, const std::vector<double>& x,
                                                     const std::vector<double>& y, const std::vector<double>& z,
                                                     QSize size = QSize(200, 200), int dpi = 100);

// The examination of the file, as read: its eye with points, keratometry,
// patient name and pivot. Writes, draws and prints nothing; a failed read
// carries its reason.
reader_publish::Reading read_phoenix(const QString& filepath, const QString& patient_name = QString());

// The pivot of the file for the given eye and name, as read.
reader_publish::Reading read_phoenix_pivot(const QString& filepath, const QString& patient_name, const QString& eye);

// One eye with image_path, data, infos (empty without keratometry) and
// patient_name; writes the working-folder copy and the pivot under
// "data/pivots". Nothing when anything fails, with the reason left in why.
std::optional<reader_result::ReaderUIResult> process_phoenix_for_ui(
    const QString& filepath, const QString& patient_name = QString(), const QString& order_id = QString(),
    std::optional<reader_refusal::Reason>* why = nullptr);

// Writes the file's pivot with the given name and eye to output_path and
// returns it; nothing when there are no points or anything fails.
std::optional<json_file::Json> process_phoenix_for_differential_corrected(const QString& filepath,
                                                                          const QString& output_path,
                                                                          const QString& patient_name,
                                                                          const QString& eye);

// Whether the path is a ".csv" file (any letter case) whose content
// is_phoenix_csv recognises.
bool detect_phoenix(const QString& path);
// Whether the first 100 lines, UTF-8, hold the markers of a classic export
// ("radii" and "gaussian") or of a Sirius one (a patient name column,
// "exam_eye" and "radii"), in any letter case. The look stops at a line
// longer than the reader takes.
bool is_phoenix_csv(const QString& path);

}  // namespace phoenix_pivot
