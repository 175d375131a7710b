#pragma once
// What every topographer reader's entry for the user interface returns
// (ReaderUIResult) and the keratometry record under its four key spellings.

#include "utils/json_file.h"

#include <QString>
#include <array>
#include <map>
#include <optional>
#include <vector>

namespace reader_result {

// One eye's entry of a reader result.
struct ReaderEyeResult {
    QString image_path;  // the eye's TopographyThumbnail PNG; empty when none could be drawn
    // x, y (mm) and power (D); when polar, angle (rad), distance from the centre (mm) and power.
    std::array<std::vector<double>, 3> data;
    bool polar = false;
    json_file::Json infos = json_file::Json::object();  // KeratometryRecord (+ "Topographe", "Pivot")
    std::optional<QString> pivot_path;    // the reader's own pivot file, when it names one here
    std::optional<QString> patient_name;  // the patient the file itself names, when it does
    std::optional<std::vector<std::vector<double>>> roc_matrix;  // the power matrix as read, for a matrix export
};

// Eye code ("OD" / "OS") to its record; a reader that fails returns nothing
// (std::optional<ReaderUIResult>).
using ReaderUIResult = std::map<QString, ReaderEyeResult>;

// A reader may draw a thumbnail for more eyes than an import shows (at most
// one): the others' files go as soon as the import's step ends.
struct UnshownThumbnails {
    const std::optional<ReaderUIResult>& ui;
    QString kept;  // the one shown
    ~UnshownThumbnails();
};

}  // namespace reader_result

namespace keratometry {

// The six values of a KeratometryRecord.
enum class Value { KFlat, KSteep, AxisFlat, AxisSteep, ExcFlat, ExcSteep };

// "K flat"... (readers, texts), "KFlat"... (numbers), "k_flat"... (main
// window), and the pivot header's "k_flat", "axe_flat", "exc_f"... (K as radii).
enum class Spelling { UI, Camel, Snake, Pivot };

const char* key(Spelling spelling, Value value);

// The readers' UI record: each K "%.2f" in dioptres, each axis the whole
// degrees truncated toward zero ("179" for 179.6), eccentricities "%.2f".
json_file::Json ui_record(double k_flat, double k_steep, double axis_flat, double axis_steep, double exc_flat,
                          double exc_steep);

// The camel record with numbers; a missing value is written null.
json_file::Json camel_record(std::optional<double> k_flat, std::optional<double> k_steep,
                             std::optional<double> axis_flat, std::optional<double> axis_steep,
                             std::optional<double> exc_flat, std::optional<double> exc_steep);

// The value under the first of the spellings present in the record, read
// from a number or a text ("42.25", "42,25"); nothing when none is present or
// the first present one does not read as a number.
std::optional<double> read_value(const json_file::Json& record, Value value, std::initializer_list<Spelling> order);

}  // namespace keratometry
