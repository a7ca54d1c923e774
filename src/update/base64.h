// Standard base64 (RFC 4648, with padding), strictly read: the feed's key and
// signatures come in this form.
#pragma once

#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace tavrin::update {

// Errors name the kind only, never the input.
Result<std::string> base64_decode(std::string_view text);

std::string base64_encode(std::string_view bytes);

}  // namespace tavrin::update
