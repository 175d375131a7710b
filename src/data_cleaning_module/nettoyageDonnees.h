#pragma once
// Cleaning chain of a pivot file: fits an ellipsoid cap to the elevations,
// replaces the points that stray too far from it, fills the keratometry the
// file lacks from the curvature ring at 1.75 mm and recomputes the flat and
// steep eccentricities along the principal meridians.

#include "data_cleaning_module/eccentricity.h"
#include "utils/json_file.h"

#include <Eigen/Dense>
#include <QString>
#include <array>
#include <optional>
#include <tuple>
#include <vector>

namespace nettoyageDonnees {

// Ellipsoid cap: z0 + o * c * (sqrt(1 - (x'/a)^2 - (y'/b)^2) - 1), the axes
// turned by theta. params = (theta, a, b, c, z0). NaN outside the cap.
double z_ellipsoid(double x, double y, const std::array<double, 5>& params, int orientation);
// z - model at each point.
std::vector<double> fun_ellipsoid(const std::array<double, 5>& params, const std::vector<double>& x,
                                  const std::vector<double>& y, const std::vector<double>& z, int orientation);

// Bounded nonlinear least squares of fun_ellipsoid (projected
// Levenberg-Marquardt, forward-difference Jacobian, tolerances 1e-8).
// Throws std::runtime_error when there is nothing to fit.
std::array<double, 5> fit_ellipsoid(const std::vector<double>& x, const std::vector<double>& y,
                                    const std::vector<double>& z, int orientation);

class donneesKerato {
public:
    // Reads the pivot document; throws std::runtime_error (file, units,
    // schema, grid kind, device, grid bounds, no positive height).
    void lectureJson(const QString& path, bool recompute = true);
    QString getTopoName() const { return topoName.value_or(QString()); }
    // Fits the cap and, for a level other than 0, replaces the outliers.
    void calcEllipsoid(int orientation, int level);
    // Curvature ring at 1.75 mm -> steep/flat/minimum directions; fills the
    // header K the input lacks (replace: overwrites them).
    void calcSteepFlat(bool correction, bool replace = true);
    // elevation: "recalc" (elevation2), "origin" (as read) or "filter".
    void calcEccentricity(double ks, double kf, double kmin, bool correction,
                          const QString& elevation = QStringLiteral("recalc"));
    void ecritureJson(const QString& path) const;

    // Recomputed curvature at `radius` mm on M angles (M the meridian count,
    // 256 for a cartesian grid); the first M/2 with half.
    std::vector<double> getCouronneInterpole(double radius, bool half = false) const;
    // Recomputed curvature of the read ring nearest `radius` (see the .cpp);
    // empty when no ring qualifies.
    std::vector<double> getCouronne(double radius = 1.75) const;
    // (K steep, K flat, steep angle, flat angle); with conversion the K as 337.5 / value.
    std::tuple<std::optional<double>, std::optional<double>, std::optional<double>, std::optional<double>>
    getK(bool conversion) const;
    std::pair<std::optional<double>, std::optional<double>> getExcentricity() const { return {es, ef}; }
    int getNbRings() const { return nbRings; }
    int getNbMeridians() const { return nbMeridians; }
    std::vector<std::vector<double>> getCurvatureRings() const;
    std::vector<std::vector<double>> getCurvatureMeridians() const;

    // ---- state, filled by the steps
    std::optional<QString> patientName, patientEye, typeTopograph, topoName;
    std::optional<double> angleSteep, angleFlat, ks, kf, ef, es;
    json_file::Json dicTest;
    int nbRings = 0, nbMeridians = 0, nbRows = 0, nbCols = 0;
    // Grids [ring, meridian] or [row, column].
    Eigen::MatrixXd rad, theta, ring, meridian, x, y, row, col;
    Eigen::MatrixXd elevation, curvature_origin, curvature, elevation2;
    Eigen::MatrixXd curvatureFiltered, elevationFiltered;
    Eigen::MatrixXd pointsX, pointsY;  // cell positions, mm
    std::optional<double> validPercent;
    eccentricity::SteepFlat km{};
    double excMin = 0;

    void lectureJsonPolar();
    void lectureJsonCartesian();
    void filtreCurvature(double rmin = 7, double rmax = 10);

private:
    bool polar() const { return typeTopograph && *typeTopograph == QLatin1String("polar"); }
    void heights_and_curvature(const Eigen::MatrixXd& r, bool cartesian);
    bool recompute_ = true;
};

// Runs the chain on a pivot file and writes the cleaned pivot. level 0 keeps
// the points; 98 < level < 100 turns the eccentricity correction on.
void nettoyage(const QString& input_path, const QString& output_path, int level = 10, bool cleaning = true);

}  // namespace nettoyageDonnees
