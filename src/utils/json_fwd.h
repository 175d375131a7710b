#pragma once
// The system's JSON value by name only, for headers that pass it by
// reference or return it: they need not pull the whole JSON library into
// every file that includes them. Code that builds or reads values includes
// utils/json_file.h.

#include <nlohmann/json_fwd.hpp>

namespace json_file {
using Json = nlohmann::ordered_json;
}  // namespace json_file
