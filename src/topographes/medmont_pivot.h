#pragma once
// Medmont examinations exported as text grids sharing one base name: ".dst"
// (distance from the centre), ".hgt" (height) and optionally ".tgl"
// (tangential radius), one line per meridian. They become points with a
// power in dioptres, a keratometry estimate, a thumbnail and standard pivot
// files.

#include "topographes/reader_publish.h"
#include "topographes/reader_refusal.h"
#include "topographes/reader_result.h"
#include "topographes/standard_pivot.h"

#include <QSize>
#include <QString>
#include <array>
#include <optional>
#include <stdexcept>
#include <vector>

namespace medmont_pivot {

// A file that cannot be read (missing, too large, unreadable).
class MedmontError : public reader_refusal::Refused {
public:
    using Refused::Refused;
};

// Bounds that keep a damaged or hostile file from exhausting memory or time;
// a real grid holds a few thousand values.
constexpr qint64 kMaxGridFileBytes = 8 * 1024 * 1024;
constexpr size_t kMaxGridValues = 50000;

// One row of numbers per meridian.
using GridRows = std::vector<std::vector<double>>;

// x, y (mm) and power (D) of the points.
using PointSet = std::array<std::vector<double>, 3>;

struct KeratometryEstimate {
    double k_flat = 0, k_steep = 0;          // D
    double r_flat = 0, r_steep = 0;          // mm
    double axis_flat = 0, axis_steep = 0;    // whole degrees
    double exc_flat = 0.5, exc_steep = 0.5;
};

// The numbers of each line of a grid file; lines without any number are
// left out. Throws MedmontError ("Fichier non trouvé : " + path when missing).
GridRows read_medmont_file(const QString& path);

// Points of the meridians and positions present in both grids, power
// 337.5 / R of the sphere through the apex and the point, kept when
// 25 < power < 65 D. Nothing when either grid is empty or no point is kept.
std::optional<PointSet> medmont_to_cartesian(const GridRows& dst, const GridRows& hgt);

// Eccentricities of the flat and steep meridians from the tangential radii.
std::pair<double, double> calculate_eccentricity_from_tgl(const GridRows& tgl, const GridRows& dst, int flat_index,
                                                          int steep_index, int n_meridians);

// Simulated K from the central tangential radii of each meridian.
std::optional<KeratometryEstimate> calculate_simk_from_tgl(const GridRows& tgl, const GridRows& dst,
                                                           int n_meridians = 300);

// Estimate from the powers along 180 directions through the centre, over
// the points within 1.5 mm (nothing when fewer than 10 lie there).
std::optional<KeratometryEstimate> calculate_keratometry_from_data(const std::vector<double>& x,
                                                                   const std::vector<double>& y,
                                                                   const std::vector<double>& z);

// As above, but all points are used when fewer than 10 lie within 1.5 mm and
// both eccentricities are 0.5: the estimate written into the pivots.
std::optional<KeratometryEstimate> calculate_keratometry_from_data_corrected(const std::vector<double>& x,
                                                                             const std::vector<double>& y,
                                                                             const std::vector<double>& z);

// Writes one standard pivot (points with 25 < power < 65 D, keratometry from
// the corrected estimate or the fallback) to filename and returns it.
// Throws MedmontError when it cannot be written.
standard_pivot::StandardPivot export_medmont_to_pivot(const QString& eye, const std::vector<double>& x,
                                                      const std::vector<double>& y, const std::vector<double>& z,
                                                      const QString& patient_name,
                                                      const QString& filename = QStringLiteral("pivot_medmont.json"));

// The thumbnail: a new ".png" in the temporary folder, or nothing.
std::optional<QString> generate_topography_thumbnail(const QString& eye, const std::vector<double>& x,
                                                     const std::vector<double>& y, const std::vector<double>& z,
                                                     QSize size = QSize(200, 200), int dpi = 100);

// The examination of any one of its files, as read: one eye with its points,
// keratometry (empty when none could be made) and pivot, the patient's name
// (from the base name when not given). Writes, draws and prints nothing; a
// failed read carries its reason.
reader_publish::Reading read_medmont(const QString& filepath, const QString& patient_name = QString());

// The eye's pivot from {base}.dst and {base}.hgt, as read.
reader_publish::Reading read_medmont_pair(const QString& filepath, const QString& patient_name, const QString& eye);

// The importer's entry, from any one file of the examination: one eye with
// its thumbnail, points and keratometry (empty when none could be made), or
// nothing (reason printed, and left in why). Writes pivot_medmont_{eye}.json in the working
// folder and a pivot under "data/pivots".
std::optional<reader_result::ReaderUIResult> process_medmont_for_ui(
    const QString& filepath, const QString& patient_name = QString(), const QString& order_id = QString(),
    std::optional<reader_refusal::Reason>* why = nullptr);

// The differential analysis' entry: the pivot of {base}.dst and {base}.hgt
// written to output_path, or nothing (reason printed).
std::optional<standard_pivot::StandardPivot> process_medmont_for_differential_corrected(const QString& filepath,
                                                                                       const QString& output_path,
                                                                                       const QString& patient_name,
                                                                                       const QString& eye);

// Older differential entry: nothing when the given file holds no number,
// else as the corrected one.
std::optional<standard_pivot::StandardPivot> process_medmont_for_differential(const QString& filepath,
                                                                              const QString& output_path,
                                                                              const QString& patient_name,
                                                                              const QString& eye);
std::optional<standard_pivot::StandardPivot> export_medmont_to_pivot_differential_alias(const QString& filepath,
                                                                                       const QString& output_path,
                                                                                       const QString& patient_name,
                                                                                       const QString& eye);

// Whether the path names a file of the text grids (".dst", ".hgt" or
// ".tgl", lower case only).
bool detect_medmont(const QString& path);

}  // namespace medmont_pivot
