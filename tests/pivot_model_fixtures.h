#pragma once
// Synthetic corneas for the pivot model and cleaning chain tests: conic
// profiles x^2 = 2 R y - p y^2 (eccentricity sqrt(1 - p)) sampled on a polar
// grid, elevations as depth below the apex.

#include "models/pivot.h"
#include "utils/json_file.h"

#include <cmath>
#include <functional>

namespace pivot_fixtures {

// Depth below the apex at distance r of the conic with apex radius R and shape p.
inline double conic_depth(double r, double R, double p)
{
    return std::fabs(p) < 1e-12 ? r * r / (2 * R) : (R - std::sqrt(R * R - p * r * r)) / p;
}

struct PolarCornea {
    int rings = 26;
    int meridians = 32;
    double ring_step = 0.25;  // mm
    double p = 0.36;          // eccentricity 0.8
    // Apex radius along the device angle theta (radians).
    std::function<double(double)> apex_radius = [](double) { return 7.8; };
    QString device = QStringLiteral("TMS4");
    // Extra elevation added to a cell (ring, meridian).
    std::function<double(int, int)> bump = [](int, int) { return 0.0; };

    models::Header header() const
    {
        models::Header h;
        h.patient_name = QStringLiteral("Zoé Test");
        h.capture_date = QDate(2024, 3, 14);
        h.eye = QStringLiteral("OD");
        h.ring_number = rings;
        h.meridian_number = meridians;
        h.topograph_type = models::TypeTopographe::POLAIRE;
        h.topographe_name = device;
        h.k_flat = 7.9;
        h.k_steep = 7.7;
        h.axe_flat = 0.0;
        h.axe_steep = 90.0;
        return h;
    }

    models::Pivot pivot() const
    {
        models::Pivot pv(header());
        for (int r = 0; r < rings; ++r)
            for (int m = 0; m < meridians; ++m) {
                const double radius = r == 0 ? 0.001 : r * ring_step;
                const double theta = 2 * M_PI * m / meridians;
                const double R = apex_radius(theta);
                const double depth = conic_depth(radius, R, p) + bump(r, m);
                const double curvature = 337.5 / R;
                pv._add_polar_point(r, m, radius, r == 0 ? 0.0 : depth, curvature);
            }
        return pv;
    }
};

}  // namespace pivot_fixtures
