#pragma once
// The standard pivot file that the Keratron, Medmont text grid, Pentacam,
// Phoenix/Sirius and TMS-4 readers write per eye, its point conversion, and
// where the device pivot files go and how they are named.

#include "utils/json_fwd.h"

#include <QDateTime>
#include <QString>
#include <cmath>
#include <optional>
#include <vector>

namespace standard_pivot {

// A pivot number: measured values are written as floats ("90.0"); the
// fallback constants as given ("180", "0.5").
struct PivotNumber {
    double value = 0.0;
    bool integer = false;

    PivotNumber() = default;
    PivotNumber(double v) : value(v) {}  // NOLINT: a measured value reads naturally as a double
    static PivotNumber exact(int v)
    {
        PivotNumber n(v);
        n.integer = true;
        return n;
    }
    json_file::Json to_json() const;
};

// The keratometry block of every pivot header (radii in mm, axes in degrees).
// The units block every pivot header carries: lengths in mm, angles of
// points in radians, axes in degrees, curvature in dioptres.
json_file::Json units_json();

struct PivotKeratometry {
    PivotNumber k_flat, k_steep, axe_flat, axe_steep, exc_f, exc_s;

    // Written when no estimate can be made: 8.04 and 7.67 mm (42 and 44 D),
    // the given flat axis (180, or 0 for Phoenix), 90, 0.5 and 0.5.
    static PivotKeratometry fallback(int axe_flat = 180);
    json_file::Json to_json() const;
};

enum class GridKind { Polar, Cartesian };

// One measured point. A polar pivot writes meridian and ring, a cartesian
// one col and row.
struct PivotPoint {
    double x = 0, y = 0, radius = 0, theta = 0, curvature = 0, elevation = 0;
    int meridian = 0, ring = 0;
    int col = 0, row = 0;
};

struct Topograph {
    GridKind type = GridKind::Polar;
    QString name;
    std::optional<int> ring_number, meridian_number, row_number, col_number;
};

struct StandardPivot {
    QString patient_name;
    QString capture_date;  // local ISO 8601
    QString eye;           // "OD" or "OS"
    PivotKeratometry keratometry;
    Topograph topograph;
    int quality_level = 95;
    std::vector<PivotPoint> points;
    QString created_by;
    QString creation_date;
    QString topograph_type;

    json_file::Json to_json() const;
    // The file's text: json_file::dump(to_json(), 2) to the byte, made
    // without turning the thousands of points into JSON values first.
    std::string to_text() const;
    // Reads a pivot back (the differential analysis, the wearer browser).
    // Nothing, with the reason, when a member is missing or of the wrong type.
    static std::optional<StandardPivot> from_json(const json_file::Json& json, QString* error = nullptr);
};

// What a reader's standard pivot files say of its device and how they are
// named. Each reader that writes standard pivots describes its own (the
// topographer registry points to it), so a new device adds a description,
// not a case to every switch here.
struct PivotDevice {
    const char* name;        // header.topograph.name and metadata.topograph_type
    const char* created_by;  // metadata.created_by
    GridKind grid;
    int rings;      // polar: ring count; 0 for the count the reader read (make_pivot's rings_read)
    int meridians;  // polar
    int rows, cols;  // cartesian
    int quality_level;
    // Files under data/pivots are named file_prefix + clean name + the order
    // part + "_" + eye + "_" + stamp + ".json", the order part being
    // "_Order" + clean order when an order is given and named_orders holds,
    // else `unordered`.
    const char* file_prefix;
    const char* unordered;
    bool named_orders;
    // The fixed-name copy in the working folder ("%1": the eye in lower
    // case), or null for none.
    const char* working_copy;

    // The devices whose readers write standard pivots, each defined beside
    // its reader.
    static const PivotDevice Keratron, Medmont, Pentacam, Phoenix, TMS4;
};

// A pivot with the device's grid description, quality level, writer tag and
// device name; creation_date is now, capture_date now unless given.
// rings_read is the ring count read, for a device whose count varies
// (Keratron).
StandardPivot make_pivot(const PivotDevice& device, const QString& patient_name, const QString& eye,
                         const PivotKeratometry& keratometry, std::vector<PivotPoint> points,
                         const QString& capture_date = QString(), int rings_read = 0);

// Which angle range theta takes: the Keratron writer keeps atan2's (-pi, pi],
// the others add 2 pi to negative angles.
enum class ThetaRange { Signed, Positive };

// The polar writers' conversion of the reader's (x, y, power) points, keeping
// those with min_power < power < max_power (strict) in the reader's order.
std::vector<PivotPoint> polar_points(const std::vector<double>& x, const std::vector<double>& y,
                                     const std::vector<double>& power, ThetaRange range,
                                     double min_power = -INFINITY, double max_power = INFINITY);

// Writes the pivot as UTF-8 JSON, indent 2, non-ASCII kept, replacing any
// file of that name atomically (parent folders made).
bool write_pivot(const QString& path, const StandardPivot& pivot, QString* error = nullptr);

// ---- names and folders

// Letters and digits of any script, blanks, "-" and "_" kept, every other
// character dropped, blanks turned into "_" ("Test's / Patient" ->
// "Tests__Patient"). The one helper for names that become file-name parts.
QString clean_name(const QString& name);

// Local time as ISO 8601 with "T" and microseconds unless they are zero.
QString iso_now();
QString iso_local(const QDateTime& when);
// Local time as "%Y%m%d_%H%M%S".
QString stamp(const QDateTime& when = QDateTime::currentDateTime());

// "data/pivots" under the working folder, made when missing; absolute path.
QString pivots_dir();

// File name under "data/pivots" for a device, patient, eye ("OD"/"OS") and
// order identifier (empty: none). The name and order parts are cleaned so a
// file name can never leave the folder.
QString pivot_file_name(const PivotDevice& device, const QString& patient_name, const QString& eye,
                        const QString& order_id = QString(), const QDateTime& when = QDateTime::currentDateTime());

// Absolute path of that file in pivots_dir(), made free (json_file::free_path).
QString pivot_file_path(const PivotDevice& device, const QString& patient_name, const QString& eye,
                        const QString& order_id = QString(), const QDateTime& when = QDateTime::currentDateTime());

// The fixed-name copy in the working folder ("pivot_medmont_od.json",
// "pivot_phoenix_os.json", "pivot_od.json"), absolute; nothing for devices
// without one.
std::optional<QString> working_copy_path(const PivotDevice& device, const QString& eye);

}  // namespace standard_pivot
