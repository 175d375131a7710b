#pragma once
// Description of a device importer: its display names and the files it
// expects in an export folder. Built from JSON and checked field by field.

#include "utils/json_fwd.h"

#include <QString>
#include <optional>
#include <vector>

namespace models {

enum class TopographDataTypeEnum { Header, Curvature, Radius, Elevation };

QString to_string(TopographDataTypeEnum value);
// Header, Curvature, Radius, Elevation.
const std::vector<TopographDataTypeEnum>& FullDataTopographFile();

struct TopographFile {
    std::optional<QString> extension;      // "Expected extension for the file"
    std::optional<QString> mime_type;      // "Type de données"
    std::optional<QString> expected_name;
    std::optional<std::vector<TopographDataTypeEnum>> data;

    // Every field must be present; the optional ones may be null. Throws
    // std::invalid_argument naming the field otherwise.
    static TopographFile from_json(const json_file::Json& json);
    json_file::Json to_json() const;
};

struct TopographInfo {
    std::optional<QString> display_name;   // "Full name of the topograph for display purposes"
    QString name;                          // "Name of the topographe to use in this api"
    std::optional<QString> description_fr; // "Description of this topograph and others instructions if needed"
    std::vector<TopographFile> expected_files;  // "Expected file in the folder"
    bool eye_required = false;             // "Is the 'eye' parameter needed for this topograph"

    static TopographInfo from_json(const json_file::Json& json);
    json_file::Json to_json() const;
};

}  // namespace models
