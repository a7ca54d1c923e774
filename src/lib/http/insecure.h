#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::http {

// scheme://host[:port] of an http or ws URL whose host is not loopback
// (tokens would travel in clear text); none otherwise.
std::optional<std::string> insecure_origin(std::string_view url);

// Logs a WARN line, once per process, the first time such a URL is seen.
// Returns true when this call wrote it.
bool warn_if_insecure(std::string_view url);

}  // namespace tavrin::http
