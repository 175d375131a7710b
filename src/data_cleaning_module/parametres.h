#pragma once
// Keratometric index, the per-device constants of the cleaning chain and the
// correction functions the table names.

#include <QString>
#include <map>
#include <optional>

namespace parametres {

// K in dioptres = (indice - 1) * 1000 / radius in mm = 337.5 / radius.
constexpr double indice = 1.3375;
constexpr double kerato_factor = (indice - 1.0) * 1000.0;

using CorrectionExcentricite = double (*)(double e, double k);
using CorrectionKerato = double (*)(double k_topographer, double k_computed);

double fonctionCorrectionExcentricite0(double e, double k);
// Clamps to 0.4 .. 0.6; NaN passes through.
double fonctionCorrectionExcentricite1(double e, double k);
// As 1, but a value inside the band loses 0.03.
double fonctionCorrectionExcentricite2(double e, double k);
double fonctionCorrection2(double e, double k);
double fonctionCorrection3(double e, double k);
double fonctionCorrectionKerato0(double k_topographer, double k_computed);

struct ParamTopographe {
    int numpointsEccentricity = 0;
    int orientationElevation = -1;  // +1: heights above a base, -1: depth below the apex
    bool meridienSepareEccentricity = false;
    int nombreMeridienEccentricity = 0;
    CorrectionExcentricite fonctionCorrectionExcentricite = nullptr;
    CorrectionKerato fonctionCorrectionKerato = nullptr;
};

// Keyed by device name (the pivot's topograph name).
const std::map<QString, ParamTopographe>& paramTopographe();
// The row of a device, nothing when the device cannot be cleaned.
std::optional<ParamTopographe> find(const QString& device);

}  // namespace parametres
