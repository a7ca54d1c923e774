// Keeps room tokens out of texts that come from the SDK (error texts, its log
// lines): they may quote the signalling URL with the token in its query.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::livekit {

inline constexpr std::string_view kRedacted = "[redacted]";

// Replaces `secret` (when not empty), the value of every `access_token=` /
// `token=` query member, every "Bearer <value>" and anything shaped like a JWT.
std::string redact_secrets(std::string_view text, std::string_view secret = {});

}  // namespace tavrin::livekit
