// Which request follows a redirect answer: the headers and body of a request
// stay with the origin it was sent to.
#pragma once

#include <string>
#include <string_view>

#include "lib/core/result.h"
#include "lib/http/message.h"

namespace tavrin::http {

// 301, 302, 303, 307 and 308: the answers that name a next location.
bool is_redirect_status(int status);

// "scheme://host:port" in lower case with the scheme's default port filled
// in; empty when the URL cannot be parsed.
std::string canonical_origin(std::string_view url);

// The request to send after `current` got a redirect answer of `status`
// pointing to the absolute URL `target`, when `origin` (canonical) is where
// the first request of the chain went. An error says why it is not followed.
Result<Request> redirected_request(const Request& current, std::string_view origin, int status,
                                   std::string_view target);

}  // namespace tavrin::http
