// Keeps tokens out of texts that come from outside before they reach an error
// text or a log line: the media SDK's errors and log lines may quote the
// signalling URL with the room token in its query, an identity provider's
// error answer may quote what it was sent.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::http {

inline constexpr std::string_view kRedacted = "[redacted]";

// Replaces `secret` (when not empty), the value of every `access_token=` /
// `token=` query member, every "Bearer <value>" and anything shaped like a JWT.
std::string redact_secrets(std::string_view text, std::string_view secret = {});

}  // namespace tavrin::http
