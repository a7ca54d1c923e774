// Base64 (RFC 4648): the standard form with padding, strictly read (the
// update feed's key and signatures), and the URL-safe form without padding
// written for sign-in (PKCE).
#pragma once

#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace tavrin {

// Errors name the kind only, never the input.
Result<std::string> base64_decode(std::string_view text);

std::string base64_encode(std::string_view bytes);
// "-" and "_" for "+" and "/", no "=" at the end.
std::string base64url_no_pad(std::string_view bytes);

}  // namespace tavrin
