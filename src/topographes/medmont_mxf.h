#pragma once
// Reader of Medmont E300 ".mxf" exports (XML): patient, eye and date of the
// test, keratometry, eccentricities from the attribute values, and the
// height and curvature grids. Stateless; the auto-import scan calls it from
// its worker thread.

#include <QDateTime>
#include <QString>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace medmont_mxf {

// Real grids are 50 x 50; the bounds leave a few times that.
constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;
constexpr long kMaxGridDimension = 512;    // declared Cols / Rows
constexpr size_t kMaxGridCells = 65536;    // values kept per grid
constexpr int kMaxDepth = 64;
constexpr long kMaxElements = 200000;
constexpr qint64 kMaxRunBytes = 4 * 1024 * 1024;  // longest text or tag

struct MxfPatient {
    QString last_name, first_name, birth_date, sex;
};

struct MxfTestInfo {
    QString eye;                     // "OD" for EyeType "Right", else "OS"
    bool has_date = false;           // false when EntryDate is absent or empty
    std::optional<QDateTime> date;   // nothing when EntryDate has another form
};

struct MxfZone3mm {
    std::optional<double> steep1_power, steep1_angle, flat1_power, flat1_angle;
};

struct MxfKeratometry {
    std::optional<double> k_flat, k_steep;      // as stored
    std::optional<double> axe_flat, axe_steep;  // degrees, 1 decimal
    std::optional<MxfZone3mm> zone_3mm;
};

struct MxfEccentricities {
    std::optional<double> exc_flat, exc_steep;  // 2 decimals
};

struct MxfGrid {
    long cols = 0, rows = 0;  // as declared
    std::optional<double> missing_value;
    std::pair<double, double> x_range{-6.0, 6.0};
    std::pair<double, double> y_range{-6.0, 6.0};
    std::vector<std::vector<double>> data;  // rows as read
};

struct MxfParseResult {
    std::optional<MxfPatient> patient;         // nothing: no Patient element
    std::optional<MxfTestInfo> test_info;      // nothing: no E300PatientTest
    std::optional<MxfKeratometry> keratometry; // nothing: no Data element
    MxfEccentricities eccentricities;
    std::map<QString, MxfGrid> grids;  // "CornealHeight", "TangentialCurvature", "AxialCurvature"
};

// Field identifiers of the eccentricities among the attribute values.
inline const char* const kExcFlatId = "{FA526697-2527-480C-A366-6ED87214DC36}";
inline const char* const kExcSteepId = "{89A2EEB8-DA19-40A6-B529-D4DB39329231}";

// Throws reader_io::FileNotFoundError / reader_refusal::Refused for a
// missing, unreadable or oversized file, reader_io::ValueError for XML that
// does not parse, grid counts that are not whole numbers (or beyond the
// bounds) and world coordinates that are not numbers.
MxfParseResult parse_mxf_file(const QString& filepath);
MxfParseResult parse_mxf_bytes(const QByteArray& bytes);

// "%m/%d/%Y %H:%M:%S"; nothing for any other form or an impossible date.
std::optional<QDateTime> parse_entry_date(const QString& text);

}  // namespace medmont_mxf
