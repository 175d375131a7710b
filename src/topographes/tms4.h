#pragma once
// The older TMS-4 module: its own XREF.dat reader (camel keratometry keys,
// read by the main window's drop handler) and matrix reader without the ROC
// value filter. The point extraction is the current module's.

#include "topographes/tms4_pivot.h"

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

}  // namespace tms4
