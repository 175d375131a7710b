/*
 * Converts device descriptions between JSON and their structs. Reading goes through small helpers
 * that fetch one key, check its type and throw with the record and field name, so the first bad
 * field stops the whole read. Writing emits every key, with null for an unset value, and its
 * result can therefore be read back.
 */
#include "models/topograph_info.h"
#include "utils/json_file.h"

#include <stdexcept>

namespace models {

namespace {

using Json = json_file::Json;

// Returns a reference into json, which must outlive the use of the result. A key that is absent is
// refused here, while a null value passes and is left to the caller to judge.
const Json& field(const Json& json, const char* record, const char* name)
{
    if (!json.is_object()) throw std::invalid_argument(std::string(record) + " : un objet est attendu");
    const auto it = json.find(name);
    if (it == json.end()) throw std::invalid_argument(std::string(record) + "." + name + " : champ requis");
    return *it;
}

[[noreturn]] void wrong_type(const char* record, const char* name, const char* expected)
{
    throw std::invalid_argument(std::string(record) + "." + name + " : " + expected + " attendu");
}

QString text(const Json& json, const char* record, const char* name)
{
    const Json& v = field(json, record, name);
    if (!v.is_string()) wrong_type(record, name, "texte");
    return QString::fromStdString(v.get<std::string>());
}

// Null becomes an unset value, but an empty string stays a set, empty text.
std::optional<QString> optional_text(const Json& json, const char* record, const char* name)
{
    const Json& v = field(json, record, name);
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) wrong_type(record, name, "texte ou null");
    return QString::fromStdString(v.get<std::string>());
}

Json optional_json(const std::optional<QString>& value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

}  // namespace

// These spellings are the JSON form of the enum: from_json compares against them and to_json
// writes them, so changing one changes what can be read back.
QString to_string(TopographDataTypeEnum value)
{
    switch (value) {
    case TopographDataTypeEnum::Header: return QStringLiteral("header");
    case TopographDataTypeEnum::Curvature: return QStringLiteral("curvature");
    case TopographDataTypeEnum::Radius: return QStringLiteral("radius");
    case TopographDataTypeEnum::Elevation: return QStringLiteral("elevation");
    }
    return QString();
}

const std::vector<TopographDataTypeEnum>& FullDataTopographFile()
{
    static const std::vector<TopographDataTypeEnum> all{TopographDataTypeEnum::Header, TopographDataTypeEnum::Curvature,
                                                        TopographDataTypeEnum::Radius, TopographDataTypeEnum::Elevation};
    return all;
}

TopographFile TopographFile::from_json(const Json& json)
{
    static const char* rec = "TopographFile";
    TopographFile f;
    f.extension = optional_text(json, rec, "extension");
    f.mime_type = optional_text(json, rec, "mime_type");
    f.expected_name = optional_text(json, rec, "expected_name");
    const Json& data = field(json, rec, "data");
    // Null leaves data unset, while an empty list gives a set but empty vector; to_json keeps the
    // two apart.
    if (!data.is_null()) {
        if (!data.is_array()) wrong_type(rec, "data", "liste ou null");
        std::vector<TopographDataTypeEnum> kinds;
        // The comparison is exact, so "radius" is accepted and "Radius" or a number is refused.
        // The order of the items and any repeats are kept.
        for (const Json& item : data) {
            bool found = false;
            if (item.is_string())
                for (auto kind : FullDataTopographFile())
                    if (to_string(kind).toStdString() == item.get<std::string>()) {
                        kinds.push_back(kind);
                        found = true;
                    }
            if (!found) wrong_type(rec, "data", "header, curvature, radius ou elevation");
        }
        f.data = kinds;
    }
    return f;
}

Json TopographFile::to_json() const
{
    Json j = Json::object();
    j["extension"] = optional_json(extension);
    j["mime_type"] = optional_json(mime_type);
    j["expected_name"] = optional_json(expected_name);
    if (data) {
        Json list = Json::array();
        for (auto kind : *data) list.push_back(to_string(kind).toStdString());
        j["data"] = list;
    } else {
        j["data"] = nullptr;
    }
    return j;
}

// Keys that are not asked for here are ignored. One bad entry in expected_files throws out of the
// loop, and no partly filled description is returned.
TopographInfo TopographInfo::from_json(const Json& json)
{
    static const char* rec = "TopographInfo";
    TopographInfo info;
    info.display_name = optional_text(json, rec, "display_name");
    info.name = text(json, rec, "name");
    info.description_fr = optional_text(json, rec, "description_fr");
    const Json& files = field(json, rec, "expected_files");
    if (!files.is_array()) wrong_type(rec, "expected_files", "liste");
    for (const Json& f : files) info.expected_files.push_back(TopographFile::from_json(f));
    // A JSON boolean is required; 1 or "true" is refused.
    const Json& eye = field(json, rec, "eye_required");
    if (!eye.is_boolean()) wrong_type(rec, "eye_required", "booléen");
    info.eye_required = eye.get<bool>();
    return info;
}

Json TopographInfo::to_json() const
{
    Json j = Json::object();
    j["display_name"] = optional_json(display_name);
    j["name"] = name.toStdString();
    j["description_fr"] = optional_json(description_fr);
    Json files = Json::array();
    for (const auto& f : expected_files) files.push_back(f.to_json());
    j["expected_files"] = files;
    j["eye_required"] = eye_required;
    return j;
}

}  // namespace models
