#pragma once
// The analysis behind the TMS-4 viewing tool, free of widgets: the console
// run over an export folder (progress lines, the three pivot files), the
// central keratometry, the power maps on a regular grid, the radial profile
// and the read-out texts that the figure shows.

#include "topographes/tms4_pivot.h"
#include "utils/numeric/grid.h"

#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tms4_pivot {

// Steep (K1) and flat (K2) central K in dioptres with their directions.
struct CentralKeratometry {
    double k1 = 0, k2 = 0;
    int axis1 = 0, axis2 = 0;
    double astig = 0;
};

// Means along 180 diameters of the central zone of the ROC matrix taken as a
// 10 mm wide image; nothing with fewer than 10 powers between 30 and 60 D.
std::optional<CentralKeratometry> calculate_central_keratometry(const Matrix& roc_matrix,
                                                                double zone_diameter_mm = 3.0);

// Quadratic fit of power over radius; nothing with fewer than 10 points.
std::optional<double> estimate_eccentricity(const std::vector<double>& rays, const std::vector<double>& vals,
                                            double max_radius_mm = 4.0);

struct ViewerEye {
    QString eye;
    Tms4PointSet points;
    Matrix roc;  // as read, not cropped
};

struct ViewerRun {
    std::vector<ViewerEye> eyes;  // in the order of the index, only eyes with data
    std::map<QString, json_file::Json> infos;
    const ViewerEye* eye(const QString& code) const;
};

// What differs between the console runs of the current and the older module.
struct ConsoleReaders {
    std::function<XrefParseResult(const QString&)> parse_xref;
    std::function<Matrix(const QString&)> read_matrix;
    // K1, K2 and astigmatism of the cropped ROC matrix for the progress line.
    std::function<std::optional<std::array<double, 3>>(const Matrix&)> central_keratometry;
    // Appended to the Es and Em values of the eccentricity line.
    QString steep_suffix, flat_suffix;
    // The current module writes the pivots and announces its figure.
    bool write_pivots = true;
};

// The steps shared by both console programs over folder, printed on
// standard output. Nothing when it stops (no single XREF.dat, no eye, no
// data, unreadable index).
std::optional<ViewerRun> run_export_console(const QString& folder, const ConsoleReaders& readers);

// The current module's program: also writes pivot_<eye>.json per eye and
// pivot.json (first eye) into folder.
std::optional<ViewerRun> run_viewer_console(const QString& folder);

// 2nd and 98th percentiles of all powers strictly between 30 and 60 D of
// the eyes; 38 and 48 D when there is none.
std::pair<double, double> shared_colour_limits(const ViewerRun& run);

// Powers strictly between 30 and 60 D on a nodes x nodes grid over their
// bounding box (cubic, Gaussian sigma in nodes, emptied beyond the largest
// radius); nothing with 10 or fewer.
struct PowerMap {
    numeric::Grid grid;
    std::vector<double> xs, ys;
};
std::optional<PowerMap> build_power_map(const Tms4PointSet& points, int nodes = 200, double sigma = 1.0);

// Power of the grid node nearest to (x, y) mm; nothing for an empty node.
std::optional<double> power_at(const PowerMap& map, double x, double y);

// Mean and standard deviation of the powers between 30 and 60 D at each
// distinct radius, radii ascending.
struct RadialProfile {
    std::vector<double> radius, mean, sd;
};
RadialProfile radial_profile(const Tms4PointSet& points);

// The rows (parameter, value) of the eye's table.
std::vector<std::pair<QString, QString>> analysis_table(const ViewerEye& eye, const json_file::Json& record);

// "Nom" of the record, else "Patient".
QString patient_label(const json_file::Json& record);
QString map_title(const QString& eye, const json_file::Json& record);
QString click_readout(double x, double y, double power);
QString hover_title(const QString& eye, const json_file::Json& record, double x, double y, double power);

// Diagnostics, run by the viewing tool's options only.

// Thumbnail self-test on a synthetic cornea (256 meridians by 34 radii,
// astigmatic power); the thumbnail's path, or nothing.
std::optional<QString> test_tms4_thumbnail_generation();

// Rendering check of one eye of an export: the index beside its RAD_1 and
// ROC_1 files under their exact names, the matrices' figures printed, the
// thumbnail drawn from the uncropped point set; its path, or nothing.
std::optional<QString> debug_tms4_rendering(const QString& xref_path, const QString& eye = QStringLiteral("OD"));

}  // namespace tms4_pivot
