#pragma once
// Fluorescein pattern of a lens on the patient's measured cornea: the
// corneal points of a topography pivot file are gridded, and the cornea's
// departure from its own ring-by-ring average is added to the lens's radial
// tear-layer profile, so corneal asymmetries show as brighter and darker
// sectors. Green-on-black picture with the lens outline as a white circle.
//
// Units: mm for positions and heights, µm for tear-layer thicknesses,
// dioptres for keratometric values (radius = 337.5 / K).

#include "utils/numeric/grid.h"

#include <QImage>
#include <QString>
#include <optional>
#include <vector>

namespace fluo_from_pivot {

inline constexpr double REFRACTIVE_INDEX = 337.5;
inline constexpr double TLT_CENTRE_UM_DEFAULT = 8.0;

// Tear-layer targets (µm) at the outer edge of the optical zone (r0), the
// reverse zone (r1), the two middle zones (r2, r3) and the edge (r4).
struct TltTargets {
    double r0 = 8.0;
    double r1 = 0.0;
    double r2 = 15.0;
    double r3 = 0.0;
    double r4 = 90.0;
};
inline constexpr TltTargets TLT_TARGETS{};

struct PivotLensZone {
    QString name;
    double radius = 0.0;
    double diameter_start = 0.0;
    double diameter_end = 0.0;
    double eccentricity = 0.0;
    double tlt_um = 0.0;
};

struct PivotLensParams {
    double diameter_total = 0.0;
    std::vector<PivotLensZone> zones;
};

// x and y of each node and the corneal height there (NaN: no value); rows
// by y, columns by x, both from -half_extent to +half_extent.
struct CorneaGrid {
    numeric::Grid x;
    numeric::Grid y;
    numeric::Grid height;
};

// Throws std::runtime_error: "Pivot vide : <path>", "Aucune valeur
// z/elevation dans le pivot", "Pas assez de points valides : <n>", or for
// a missing, unreadable or non-JSON file.
CorneaGrid extract_cornea_elevation_grid(const QString& pivot_path, int grid_size = 400, double half_extent_mm = 6.0);

// The lens's sagitta (mm) on the grid; angle_offset_rad is not used.
numeric::Grid compute_lens_sag_2d(const numeric::Grid& x, const numeric::Grid& y, const PivotLensParams& lens_params,
                                  double angle_offset_rad = 0.0);

// Zones "ZO", "R1" .. "R4" of a lens; t_d is not used. Throws
// std::domain_error for s_d 0.
PivotLensParams _build_lens_params_from_vyr(double s_d, double zo_mm, double diameter_mm,
                                            std::optional<double> t_d = std::nullopt);

// Conic sagitta r^2 / (R + sqrt(R^2 - p r^2)); 0 when R <= 0 or the root is
// negative. The grid form gives r^2 / R where the root is negative.
double _h_sag_conic(double r, double R, double p);
numeric::Grid _h_sag_conic_vec(const numeric::Grid& r, double R, double p);

// Writes the picture as PNG (output_path, else a new kept temporary
// ".png") and returns its path. s_d and t_d do not change the picture.
// Throws what the corneal grid throws, or std::runtime_error when the file
// cannot be written.
QString generate_fluo_from_pivot(const QString& pivot_path, double s_d, double zo_mm = 5.0, double diameter_mm = 11.0,
                                 std::optional<double> t_d = std::nullopt, const QString& output_path = QString(),
                                 int grid_size = 400, double half_extent_mm = 6.0,
                                 double tlt_centre_um = TLT_CENTRE_UM_DEFAULT, double smooth_sigma = 1.5,
                                 const QString& title = QStringLiteral("Fluorescein pattern (from pivot)"));

// The tear-layer gap (µm, 0..200, NaN outside the lens or the cornea) that
// generate_fluo_from_pivot draws.
numeric::Grid fluo_gap_from_cornea(const CorneaGrid& cornea, double zo_mm, double diameter_mm, double half_extent_mm,
                                   double tlt_centre_um, double smooth_sigma);

}  // namespace fluo_from_pivot
