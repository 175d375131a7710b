#pragma once
// The older TMS-4 module: its own XREF.dat reader (camel keratometry keys,
// read by the main window's drop handler) and matrix reader without the ROC
// value filter. The point extraction is the current module's.

#include "topographes/tms4_pivot.h"
#include "topographes/tms4_viewer_analysis.h"
#include "utils/json_fwd.h"

#include <QStringList>
#include <optional>

namespace tms4 {

using tms4_pivot::Matrix;
using tms4_pivot::Tms4PointSet;
using tms4_pivot::XrefParseResult;
using tms4_pivot::tms4_points_from_matrices;

// CSV rows (standard quoting) after the first row. Throws for a missing or
// unreadable file.
XrefParseResult parse_xref(const QString& xref_path);

// As tms4_pivot::read_tms4_matrix without the ROC filter.
Matrix read_tms4_matrix(const QString& filepath);

// Returns its argument.
double mm_to_diopters(double value);

// CSV rows with standard quoting: "," separates, '"' quotes, '""' inside
// quotes is a quote, quoted fields may span lines.
std::vector<QStringList> read_csv_rows(const QString& text);

// Central keratometry of the ROC matrix taken as a 10 mm wide image: over
// the zone's powers strictly between 30 and 60 D, {"K1": 5th percentile,
// "K2": 95th percentile, "Km": mean, "Astig": K2 - K1, "Zone": "3.0mm"},
// dioptres to 2 decimals. Nothing when the zone holds no such power.
std::optional<json_file::Json> calculate_central_keratometry(const Matrix& roc_matrix, double zone_diameter_mm = 3.0);

// Quadratic fit of ROC over the normalised distance from the matrix centre
// of the cells with RAD > 0 and ROC > 0; e = sqrt(|c0| / (|c2| + 1e-6)), at
// most 0.99, to 2 decimals. Nothing when no cell qualifies or the fit fails.
std::optional<double> calculate_eccentricity(const Matrix& rad_matrix, const Matrix& roc_matrix);

// This module's console program over folder: the shared steps with this
// module's index and matrix readers and keratometry; writes no pivot.
std::optional<tms4_pivot::ViewerRun> run_console(const QString& folder);

// The static figure's pieces, free of widgets.

// Mean of the positive ROC cells on 36 directions (0 to 2*pi, both ends)
// at each whole distance r from the matrix centre, r from 1 to one less
// than the smaller centre index, against r * 0.1 mm; NaN where no sample
// is positive.
struct CurvatureProfile {
    std::vector<double> distance_mm, value;
};
CurvatureProfile radial_curvature_profile(const Matrix& roc_matrix);

// eye - last name first name - date.
QString static_map_title(const QString& eye, const json_file::Json& record);

// The monospace box: central keratometry of the ROC matrix and, when the
// record holds them, the index's SimK values and cylinder.
QStringList keratometry_box_lines(const Matrix& roc_matrix, const json_file::Json& record);

// The eccentricity box; empty when the record holds no non-zero Es.
QStringList eccentricity_box_lines(const json_file::Json& record);

}  // namespace tms4
