#pragma once
// The tolerant number reader the lens formula also uses. The main window's
// field fillers (VYRNCalculator::fill_eye_fields and the fill_fields_from_*
// readers' tables) are defined in file_handlers.cpp.

#include "utils/json_fwd.h"

#include <QString>
#include <QVariant>
#include <map>


namespace file_handlers {

// Records by eye code ("OD", "OS").
using EyeRecords = std::map<QString, json_file::Json>;

// Nothing gives the default; numbers (truth values as 1/0) give themselves;
// a text with commas turned into points and trimmed gives its number, or the
// default when empty or unreadable; anything else gives the default.
double safe_float_conversion(const QVariant& value, double default_value = 0.0);
double safe_float_conversion(const json_file::Json& value, double default_value = 0.0);

}  // namespace file_handlers
