#pragma once
// Keratron examinations: four little-endian binary files sharing one base
// name (".XLB" distances, ".ZLB" elevations, ".TLB" tangential curvatures,
// ".PUP" eye and simulated keratometry) turned into a point set, a
// thumbnail and a standard pivot file.

#include "topographes/reader_publish.h"
#include "topographes/reader_refusal.h"
#include "topographes/reader_result.h"

#include <QSize>
#include <QString>
#include <array>
#include <optional>
#include <stdexcept>
#include <vector>

namespace keratron_pivot {

// A read that cannot go on (missing path or files, short or malformed file).
class KeratronError : public reader_refusal::Refused {
public:
    using Refused::Refused;
};

constexpr int kMeridians = 256;
// A device writes about 30 rings; a count above this is taken as a damaged
// header, not as a real exam (and keeps an import well under a second).
constexpr int kMaxRings = 128;
// The ".PUP" fields read lie below this size.
constexpr int kPupMinSize = 1077;

struct KeratronKeratometry {
    double k_flat_d = 0, k_flat_mm = 0, k_steep_d = 0, k_steep_mm = 0;
    double axis_flat = 0, axis_steep = 0;
    double exc_flat = 0.5, exc_steep = 0.5;
};

struct KeratronRecord {
    // Kept points, ring by ring then meridian by meridian.
    std::vector<double> angles, rays, elevations, curvatures;
    int nb_meridians = kMeridians;
    int nb_rings = 0;
    QString eye;  // "OD" or "OS"
    KeratronKeratometry keratometry;
};

// 337.5 / K in mm; 0 for K = 0.
double diopt_to_mm(double k);

// Finds and reads the examination of a folder or of any of its files.
// Throws KeratronError with the reason.
KeratronRecord read_keratron_files(const QString& path);

// x, y (mm) and power of the points with 0 < power < 100.
std::array<std::vector<double>, 3> keratron_to_cartesian(const KeratronRecord& record);

// Writes pivot_keratron_{name}_{eye}_{stamp}.json in folder (made when
// missing; relative folders are under the working folder) and returns its
// path. Throws KeratronError when it cannot be written.
QString export_keratron_to_pivot(const KeratronRecord& record, const QString& patient_name, const QString& eye,
                                 const QString& folder = QStringLiteral("data/pivots"));

// The thumbnail: a new PNG in the temporary folder whose name ends with
// "_keratron_" + eye + ".png", or nothing (reason printed).
std::optional<QString> generate_topography_thumbnail(const QString& eye, const std::vector<double>& x,
                                                     const std::vector<double>& y, const std::vector<double>& z,
                                                     QSize size = QSize(200, 200), int dpi = 100);

// The examination of a folder or of any of its files, as read: the eye of
// the ".PUP" file with its points, keratometry and pivot (patient
// "Unknown Patient" when no name is given). Writes, draws and prints nothing;
// a failed read carries its reason.
reader_publish::Reading read_keratron(const QString& folder_path, const QString& patient_name = QString());

// The importer's entry: the eye of the ".PUP" file with its thumbnail,
// points and keratometry, or nothing (reason printed, and left in why).
// order_id is unused.
std::optional<reader_result::ReaderUIResult> process_keratron_for_ui(
    const QString& folder_path, const QString& patient_name = QString(), const QString& order_id = QString(),
    std::optional<reader_refusal::Reason>* why = nullptr);

// Whether the path is a folder directly holding ".XLB", ".ZLB", ".TLB" and
// ".PUP" files (any letter case, any stems), or one such file whose three
// siblings of the same stem exist with upper-case extensions.
bool detect_keratron(const QString& path);

// The eye a ".PUP" file names at byte 1048: "L" gives "OS", anything else
// (or a file too short or unreadable, said) "OD".
QString eye_from_pup(const QString& path);

}  // namespace keratron_pivot
