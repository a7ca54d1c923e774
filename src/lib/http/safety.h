// Checks and redactions that keep requests well-formed and secrets out of
// error texts and logs.
#pragma once

#include <string>
#include <string_view>

#include "lib/core/result.h"
#include "lib/http/message.h"

namespace tavrin::http {

// RFC 7230 token (header names, methods).
bool is_token(std::string_view text);

// No CR, LF or other control character; TAB is allowed.
bool is_valid_header_value(std::string_view value);

// Fails naming the offending header (never its value).
Status validate_request(const Request& request);

// The URL without user info, query and fragment: safe to show.
std::string display_url(std::string_view url);

// scheme://host[:port] of a URL (no user info, path or query); empty when
// the text has no scheme.
std::string url_origin(std::string_view url);

// Host of a URL, brackets of an IPv6 literal removed.
std::string url_host(std::string_view url);

bool is_loopback_host(std::string_view host);

}  // namespace tavrin::http
