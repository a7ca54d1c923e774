// application/x-www-form-urlencoded bodies and queries (a space is "+").
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::http {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Fields in the given order: "a=1&b=x+y".
std::string form_encode(const FormFields& fields);
std::string form_encode_component(std::string_view text);

// Pairs in order; "+" becomes a space and %XX its byte (malformed escapes are
// kept as they are).
FormFields form_decode(std::string_view query);

}  // namespace tavrin::http
