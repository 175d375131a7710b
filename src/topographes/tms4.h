#pragma once
// The older TMS-4 module: its own XREF.dat reader (camel keratometry keys,
// read by the main window's drop handler) and matrix reader without the ROC
// value filter. The point extraction is the current module's.

#include "topographes/tms4_pivot.h"
#include "utils/json_file.h"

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

}  // namespace tms4
