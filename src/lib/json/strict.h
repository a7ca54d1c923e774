// Strict JSON reading: duplicate member names are errors, and error texts give
// the kind and position only, never a piece of the input (which may hold tokens).
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/core/result.h"

namespace tavrin::json {

// Containers nested deeper than this are refused (deep input would exhaust
// the stack in recursive copies and writers).
inline constexpr std::size_t kMaxDepth = 256;

Result<nlohmann::json> parse_strict(std::string_view text);

}  // namespace tavrin::json
