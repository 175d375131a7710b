#pragma once
// Field fillers: put an imported keratometry record into the eye input
// fields of the main window, and the tolerant number reader the lens
// formula also uses.

#include "utils/json_fwd.h"

#include <QString>
#include <QVariant>
#include <map>

class VYRNCalculator;

namespace file_handlers {

// Records by eye code ("OD", "OS").
using EyeRecords = std::map<QString, json_file::Json>;

// Nothing gives the default; numbers (truth values as 1/0) give themselves;
// a text with commas turned into points and trimmed gives its number, or the
// default when empty or unreadable; anything else gives the default.
double safe_float_conversion(const QVariant& value, double default_value = 0.0);
double safe_float_conversion(const json_file::Json& value, double default_value = 0.0);

// Fills one eye ("Right Eye (OD)") from field suffix -> value; keys naming
// no field of the window are skipped, a bad value is reported and skipped.
void fill_eye_fields(const QString& eye_title, const json_file::Json& values, VYRNCalculator& window);

void fill_fields_from_myah_auto(const EyeRecords& records, VYRNCalculator& window);
void fill_fields_from_xref_auto(const EyeRecords& records, VYRNCalculator& window);
void fill_fields_from_xref(const EyeRecords& records, VYRNCalculator& window);

}  // namespace file_handlers
