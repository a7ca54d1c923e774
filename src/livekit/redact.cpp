#include "livekit/redact.h"

#include <regex>

namespace tavrin::livekit {

namespace {

// Query members that carry a token, a bearer value, and JWTs (header and
// payload are base64url JSON, so they start with "eyJ").
const std::regex& secret_pattern() {
    static const std::regex pattern(
        R"(((?:access_token|token)=)[^&\s"'#]*|(Bearer\s+)[^\s"',;]+|eyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*)",
        std::regex::ECMAScript | std::regex::icase);
    return pattern;
}

}  // namespace

std::string redact_secrets(std::string_view text, std::string_view secret) {
    std::string out(text);
    if (!secret.empty()) {
        for (std::size_t at = out.find(secret); at != std::string::npos;
             at = out.find(secret, at + kRedacted.size())) {
            out.replace(at, secret.size(), kRedacted);
        }
    }
    return std::regex_replace(out, secret_pattern(), "$1$2" + std::string(kRedacted));
}

}  // namespace tavrin::livekit
