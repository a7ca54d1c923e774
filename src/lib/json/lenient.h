// Lenient JSON reading for messages from a peer that may repeat a member: a
// member given twice counts with its last occurrence. Like the strict reader,
// nesting is bounded and an error gives the byte position only, never a piece
// of the input (which may hold tokens).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/core/result.h"

namespace tavrin::json {

Result<nlohmann::json> parse_lenient(std::string_view text);

}  // namespace tavrin::json
