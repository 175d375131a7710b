// Eccentricity report of a Menicon two-eye export along its principal
// meridians, on exams built in code.

#include "topographes/topographie_diagnostics.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace topographie;

namespace {

// Samples on 36 half-meridians (every 10 degrees) by 20 distances up to 3.8
// mm; squared tangential radius 7.8^2 + slope * d^2.
MeniconExam conic_exam(double flat_axis, double slope_flat, double slope_steep)
{
    MeniconExam exam;
    exam.flat_k = 7.8;
    exam.flat_angle = flat_axis;
    auto& a = exam.grids["PolarAngle"].values;
    auto& r = exam.grids["PolarRadius"].values;
    auto& t = exam.grids["TangentialCurvatures"].values;
    for (int m = 0; m < 36; ++m) {
        const double deg = m * 10.0;
        const bool flat = std::abs(std::remainder(deg - flat_axis, 180.0)) < 1;
        for (int k = 0; k < 20; ++k) {
            const double d = 0.2 * k;
            a.push_back(deg * M_PI / 180.0);
            r.push_back(d);
            t.push_back(std::sqrt(7.8 * 7.8 + (flat ? slope_flat : slope_steep) * d * d));
        }
    }
    return exam;
}

std::string report(const std::map<QString, MeniconExam>& exams)
{
    testing::internal::CaptureStdout();
    compute_eccentricity_at_6mm(exams);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(MeniconEccentricityReport, PrincipalMeridiansAndMissingData)
{
    MeniconExam no_axis = conic_exam(10, 0.75, 0.75);
    no_axis.flat_angle.reset();
    MeniconExam no_grids;
    no_grids.flat_k = 7.8;
    no_grids.flat_angle = 0;
    MeniconExam sparse = conic_exam(0, 0.75, 0.75);
    for (auto* g : {"PolarAngle", "PolarRadius", "TangentialCurvatures"}) sparse.grids[g].values.resize(5);

    struct Case {
        const char* name;
        std::map<QString, MeniconExam> exams;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"both eyes, right first",
         {{"Left", conic_exam(170, 1.2, 0.36)}, {"Right", conic_exam(10, 0.75, 0.91)}},
         "Right - Kflat (10.0°) : Q = -0.250, e = 0.500\n"
         "Right - Ksteep (100.0°) : Q = -0.090, e = 0.300\n"
         "Left - Kflat (170.0°) : Q = 0.000, e = 0.000\n"
         "Left - Ksteep (80.0°) : Q = -0.640, e = 0.800\n"},
        {"no flat axis", {{"Right", no_axis}}, "Pas de Kflat/Ksteep pour Right, impossible de calculer e.\n"},
        {"no grids", {{"Left", no_grids}}, "Left : Données insuffisantes.\n"},
        {"too few samples",
         {{"Right", sparse}},
         "Right Kflat : pas assez de points pour calculer e.\nRight Ksteep : pas assez de points pour calculer e.\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(report(c.exams), "--- Calcul de l'excentricité (e/Q) à 6mm sur les méridiens principaux ---\n" +
                                       c.body + "--- Fin du calcul excentricité ---\n")
            << c.name;
}
