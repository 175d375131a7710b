#pragma once
// Zone geometry of the night lens: eight concentric zones per principal
// meridian (optical zone, reverse zone, two transitions around a
// micro-reservoir, edge and two zero-width repeats of the edge), with each
// zone's outer diameter, width, radius, eccentricity and the tear-layer
// thickness the fit aims for at its outer edge. Pure computation.
//
// Units: mm for radii, widths and diameters; dioptres for M and T; µm for
// tear-layer thicknesses.

#include "utils/json_fwd.h"

#include <QString>
#include <QVariantMap>
#include <optional>
#include <vector>

namespace vyr_night_geometry {

// One meridian; every list holds one entry per zone (0 to 7).
struct MeridianGeometry {
    std::vector<double> r;     // radius of curvature
    std::vector<double> diam;  // outer diameter
    std::vector<double> excr;  // eccentricity (all 0)
    std::vector<double> w;     // radial width, -1 for zone 0
    std::vector<double> tltr;  // tear-layer target at the outer edge (µm), -1 for zone 0
    double cr = 0.0;           // this meridian's zone-0 radius
    double pe = 1.0;

    json_file::Json to_json() const;  // keys r, diam, excr, w, tltr, cr, pe
};

struct LensGeometry {
    QString model = QStringLiteral("lens:rigid:vyr_night");
    int nbRadius = 8;
    double TotalDiameter = 0.0;  // outer diameter of zone 5 of the flat meridian
    double tltCentre = 8.0;      // tear layer at the lens centre, µm
    double excRef = 0.5;         // reference corneal eccentricity of the radius recomputation
    int reverse = 0;             // 0: the zones carry explicit tear-layer targets
    MeridianGeometry flatMeridian;
    MeridianGeometry steepMeridian;

    json_file::Json to_json() const;  // keys in the order of the members
};

class VYRNightGeometry {
public:
    static constexpr int NB_ZONES = 8;

    VYRNightGeometry() = default;

    // s_value: base radius k (mm); m_value: M with its sign; diameter: total
    // diameter D; t_value: T (nothing or 0 for a spherical lens); p_value is
    // only logged. The optical zone is always built at 5.0 mm.
    static LensGeometry generate_lens_geometry(double s_value, double m_value, double diameter,
                                               std::optional<double> t_value = std::nullopt,
                                               std::optional<double> p_value = std::nullopt);

    // [r1 .. r7] from the zone-0 radius; diameter is not used.
    static std::vector<double> calculate_tlt_radii(double r0, double diameter);

    // k 8.44, M -3.0, D 11.0, T 0.31.
    static LensGeometry create_example_vyr_night();
};

// Keyword values for generate_lens_geometry from a lens record: S (default
// 8.0, passed on unchanged, so the caller supplies a radius), M (0.0),
// Diameter (10.2), T and P only when present. Throws std::invalid_argument
// when a value does not read as a number.
struct GeometryParameters {
    double s_value = 8.0;
    double m_value = 0.0;
    double diameter = 10.2;
    std::optional<double> t_value;
    std::optional<double> p_value;
};
GeometryParameters parameters_from_calculation(const QVariantMap& results);

// A record value as a number: a numeric value as it is, a text as a plain
// decimal number (blanks around allowed). Throws std::invalid_argument
// naming the key otherwise.
double record_number(const QVariantMap& record, const QString& key);

}  // namespace vyr_night_geometry
