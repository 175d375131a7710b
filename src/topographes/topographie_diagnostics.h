#pragma once
// Console diagnostics of a Menicon two-eye export, beside the import: the
// eccentricity along the principal meridians of each eye.

#include "topographes/topographie.h"

namespace topographie {

// Prints, for "Right" then "Left", Q and e along the flat meridian (the flat
// axis) and the steep one (flat axis + 90, modulo 180) from the samples
// within angle_tolerance degrees of that half-meridian and radius_limit mm
// of the centre: squared tangential radius fitted against squared distance.
void compute_eccentricity_at_6mm(const std::map<QString, MeniconExam>& exams, double radius_limit = 3.0,
                                 double angle_tolerance = 5.0);

}  // namespace topographie
