/*
 * Generates the random values of one sign-in attempt and derives the challenge from the verifier.
 * Both the verifier and the state draw on OpenSSL's generator, and a failure there panics, so
 * callers never receive partly filled values. Nothing is kept between calls.
 */
#include "auth/pkce.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

#include "lib/core/base64.h"
#include "lib/log/panic.h"

namespace tavrin::auth {
namespace {

// 26 + 26 + 10 + 4 = 66 characters; the limit 198 and the modulus 66 below depend on this length.
constexpr std::string_view kUnreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

void random_bytes(unsigned char* out, int n) {
    // OpenSSL's generator is seeded (and reseeded) from the operating system.
    if (RAND_bytes(out, n) != 1) panic("secure random generator unavailable");
}

}  // namespace

std::string challenge_for(std::string_view verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return base64url_no_pad(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

PkceChallenge make_pkce_challenge() {
    PkceChallenge out;
    // Uniform over the 66 characters: bytes of 198 and above are drawn again.
    while (out.code_verifier.size() < 64) {
        std::array<unsigned char, 64> pool{};
        random_bytes(pool.data(), static_cast<int>(pool.size()));
        for (unsigned char b : pool) {
            // 198 is 3 × 66, so each character is reached by exactly three byte values. Keeping
            // byte 200 would map it to index 2 and favour the early characters. Once 64 characters
            // are reached, the rest of the pool is ignored.
            if (b >= 198 || out.code_verifier.size() == 64) continue;
            out.code_verifier += kUnreserved[b % 66];
        }
    }
    out.code_challenge = challenge_for(out.code_verifier);
    std::array<unsigned char, 32> state{};
    random_bytes(state.data(), static_cast<int>(state.size()));
    out.state = base64url_no_pad(std::string_view(reinterpret_cast<const char*>(state.data()), state.size()));
    return out;
}

}  // namespace tavrin::auth
