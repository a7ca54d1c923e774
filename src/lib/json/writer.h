// Compact JSON writing with a fixed member order; UTF-8 text is written as is.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tavrin::json {

// Members in the order they were added.
std::string write_ordered(const nlohmann::ordered_json& value);

// Members sorted by name.
std::string write_sorted(const nlohmann::json& value);

}  // namespace tavrin::json
