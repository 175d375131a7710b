#pragma once
// Object form of one eye's topography: a header and the points of a polar
// (ring x meridian) or cartesian (row x column) grid, written as a pivot
// file; and the base of the device importers that build and export it.

#include "models/point.h"
#include "models/topograph_info.h"
#include "utils/json_fwd.h"

#include <QDate>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace models {

enum class TypeTopographe { POLAIRE, CARTESIEN };
// "polar" or "cartesian".
QString to_string(TypeTopographe type);

// Every field starts unset.
struct Header {
    std::optional<QString> patient_name;
    std::optional<QDate> capture_date;
    std::optional<QString> eye;  // "OD" or "OS"
    std::optional<int> ring_number, meridian_number;
    std::optional<TypeTopographe> topograph_type;
    std::optional<QString> topographe_name;  // key of the device parameter table
    std::optional<double> k_flat, k_steep;   // radii, mm
    std::optional<double> axe_flat, axe_steep;  // degrees
    std::optional<double> exc_f, exc_s;
    std::optional<int> row_number, col_number;

    json_file::Json to_json() const;
};

// (radius, elevation, curvature) of a point worth a warning.
using PointTriple = std::array<double, 3>;

class Pivot {
public:
    Pivot();
    explicit Pivot(Header header);

    // ring and meridian must be JSON integers, radius a JSON float;
    // elevation and curvature numbers, null or zero meaning missing (-1).
    // Throws std::invalid_argument with the refusal message.
    void _add_polar_point(const json_file::Json& ring, const json_file::Json& meridian, const json_file::Json& radius,
                          const json_file::Json& elevation, const json_file::Json& curvature);
    void _add_cartesian_point(const json_file::Json& row, const json_file::Json& col, const json_file::Json& x,
                              const json_file::Json& y, const json_file::Json& elevation,
                              const json_file::Json& curvature);

    void log_warnings() const;
    json_file::Json to_json() const;
    // Logs the warnings, then writes the pivot (indent 4, non-ASCII escaped).
    // Throws std::runtime_error when the file cannot be written.
    void dump_to_pivot(const QString& path = default_path()) const;

    // "pivot.json" in the working folder.
    static QString default_path();

    Header header;
    std::optional<TypeTopographe> type;
    std::vector<std::shared_ptr<Point>> points;
    std::vector<PointTriple> negative_radius;
    std::vector<PointTriple> negative_elevation;
};

// Base of a device importer: the subclass supplies load_folder, and create()
// builds the importer and its pivot at once.
class BaseImport {
public:
    virtual ~BaseImport() = default;

    template <class T>
    static std::unique_ptr<T> create(const QString& folder_input, const std::optional<QString>& eye = std::nullopt)
    {
        std::unique_ptr<T> importer(new T(folder_input, eye));
        importer->pivot = importer->load_folder(folder_input);
        return importer;
    }

    // The device description; nothing by default.
    virtual std::optional<TopographInfo> expected() const { return std::nullopt; }
    virtual Pivot load_folder(const QString& folder_input) = 0;

    // Writes the raw pivot beside output_path ("<name>_raw.json"), cleans it
    // into output_path when the device can be cleaned and a level is given
    // (else copies it), then checks output_path against its grid kind's
    // schema; a schema violation is logged, any other failure thrown.
    void export_pivot(std::optional<int> level, const QString& output_path = Pivot::default_path()) const;

    QString folder_input;
    std::optional<QString> eye;
    Pivot pivot;

protected:
    BaseImport(const QString& folder_input_, const std::optional<QString>& eye_) : folder_input(folder_input_), eye(eye_) {}
};

// "<name>_raw.json" in the folder of output_path.
QString raw_path_for(const QString& output_path);

}  // namespace models
