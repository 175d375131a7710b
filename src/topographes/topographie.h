#pragma once
// Import of a Menicon XML export holding both eyes of one examination: a
// tangential map thumbnail and the keratometry of each eye, ready for the
// main window's fields. No pivot file is written.

#include "utils/json_file.h"

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace xml_tree {
struct Element;
}

namespace topographie {

// One sample grid of an exam: its values in file order, and its shape when
// the file's Rows x Cols matches the number of values (a table), else a
// plain list.
struct MeniconGrid {
    std::vector<double> values;
    std::optional<std::pair<int, int>> shape;  // rows, cols
};

// One eye's exam. Grids present with data, keyed "AxialCurvatures",
// "TangentialCurvatures", "PolarAngle", "PolarRadius".
struct MeniconExam {
    std::optional<double> flat_k, steep_k;          // radii, mm
    std::optional<double> flat_angle, steep_angle;  // degrees as stored
    std::map<QString, MeniconGrid> grids;
};

// The keratometry and sample grids of an exam's Data element. Throws as
// parse_both_eyes on a value that is not a number.
MeniconExam read_exam_data(const xml_tree::Element& data);

// Exams keyed "Right" and "Left"; empty when the root is not
// MeniconExportation or no exam qualifies. Throws on a missing, unreadable
// or malformed file, a value that is not a number, an empty Rows or Cols,
// or an exam whose Eye has no text.
std::map<QString, MeniconExam> parse_both_eyes(const QString& path);

// Per eye code ("OD", "OS"): the thumbnail path, and the camel keratometry
// record {"KFlat", "KSteep", "AxisFlat", "AxisSteep"} (null when missing).
struct MeniconImportResult {
    std::map<QString, QString> image_paths;
    std::map<QString, json_file::Json> values;
};

// Optional operations of a window that takes the results; each one is
// called only when set (fill_fields_from_myah_auto only after
// integrate_topography_images).
struct MeniconImportContext {
    std::function<void(const std::map<QString, QString>&)> integrate_topography_images;
    std::function<void(const std::map<QString, json_file::Json>&)> fill_fields_from_myah_auto;
    std::function<void(const std::map<QString, QString>&)> show_topography_images_in_inputs;
};

// Nothing when the file holds no exam of either eye. Errors reach the
// caller as exceptions (as parse_both_eyes, plus grids of unequal sample
// counts and an eye without any valid sample).
std::optional<MeniconImportResult> import_from_file(const QString& path,
                                                    const MeniconImportContext* context = nullptr);

}  // namespace topographie
