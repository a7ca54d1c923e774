// Percent-encoding of URL parts: path segments, query values and form fields.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::http {

// ASCII letters, digits and "-._~" (the unreserved characters) stay; every
// other byte becomes %XX with upper-case hex. Safe as a path segment (an id
// from outside cannot add "/", "?" or "#") and as a query value.
std::string percent_encode(std::string_view text);

// %XX (hex of either case) becomes its byte; with `plus_is_space` a "+" becomes
// a space (form fields). A malformed escape is kept as it is.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

}  // namespace tavrin::http
