// PKCE (RFC 7636, method S256): a fresh verifier, its challenge and the
// anti-forgery state of one sign-in attempt. Kept in memory, never logged.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::auth {

struct PkceChallenge {
    std::string code_verifier;   // 64 unreserved characters
    std::string code_challenge;  // base64url(SHA-256(verifier)), no padding
    std::string state;           // base64url of 32 random bytes, no padding
};

PkceChallenge make_pkce_challenge();
std::string challenge_for(std::string_view verifier);

}  // namespace tavrin::auth
