#pragma once
// The two pivot schemas ("schema_polaire.json", "schema_cartesien.json") and
// validation of pivot documents against them.

#include "utils/json_fwd.h"

#include <QString>
#include <map>
#include <optional>

namespace schemaJson {

// The schema file in "models" below the working folder, else in the
// program's own "models" folder. Throws std::runtime_error when neither holds it.
QString schema_path(const QString& file_name);

// Both schemas keyed "polar" and "cartesian", read on first use (a failed
// read throws and is retried on the next call).
const std::map<QString, json_file::Json>& schemas();

// Nothing when document satisfies schema; otherwise the first violation, and
// in *details every violation with its place in the document. Throws
// std::runtime_error when the schema itself cannot be used.
std::optional<QString> validate(const json_file::Json& document, const json_file::Json& schema,
                                QString* details = nullptr);

}  // namespace schemaJson
