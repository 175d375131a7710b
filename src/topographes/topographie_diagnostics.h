#pragma once
// Console diagnostics of a Menicon two-eye export, beside the import: the
// eccentricity along the principal meridians of each eye.

#include "topographes/topographie.h"

#include <utility>

namespace topographie {

// Prints, for "Right" then "Left", Q and e along the flat meridian (the flat
// axis) and the steep one (flat axis + 90, modulo 180) from the samples
// within angle_tolerance degrees of that half-meridian and radius_limit mm
// of the centre: squared tangential radius fitted against squared distance.
void compute_eccentricity_at_6mm(const std::map<QString, MeniconExam>& exams, double radius_limit = 3.0,
                                 double angle_tolerance = 5.0);

// One exam of an export read for inspection.
struct CornealTopography {
    std::vector<std::pair<QString, QString>> patient;  // children of the root's Patient, tag -> text
    QString eye = QStringLiteral("Unknown"), date = QStringLiteral("Unknown");
    MeniconExam topography;
    std::optional<double> axial_length, pupil_x, pupil_y;
    std::optional<QString> height_cols, height_rows;
    std::vector<double> height_values;
    // The angle, radius and axial grids were missing or of unequal sizes and
    // were replaced by a synthetic test surface.
    bool synthetic = false;
};

// Prints the root's tag and two levels of child tags, then reads the Data
// of the first MeniconPatient (or the first Data anywhere). Nothing, with a
// console message, when there is no Data or the file cannot be read.
std::optional<CornealTopography> parse_corneal_topography(const QString& path);

}  // namespace topographie
