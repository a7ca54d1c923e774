// Minisign public keys and signatures (Ed25519), checked with OpenSSL.
//
// Key file:       "untrusted comment: ..." then base64("Ed" + key id (8) + key (32)).
// Signature file: "untrusted comment: ...", base64("ED" or "Ed" + key id (8) + signature (64)),
//                 "trusted comment: ...", base64(global signature (64)).
// "ED" signs the BLAKE2b-512 digest of the data, "Ed" (legacy) the data itself;
// the global signature covers the signature bytes followed by the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace tavrin::update {

using KeyId = std::array<std::uint8_t, 8>;

// As minisign prints it in its key files: upper-case hexadecimal of the id
// read as a little-endian number, without leading zeros.
std::string key_id_text(const KeyId& id);

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Accepts the key file's text, the base64 of that text (the configured
// form), or the bare key line.
Result<PublicKey> parse_public_key(std::string_view text);

struct Signature {
    bool prehashed = true;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The .minisig text.
Result<Signature> parse_signature(std::string_view text);

// Both the data signature and the global signature must verify.
Status verify(const PublicKey& key, const Signature& signature, std::string_view data);

}  // namespace tavrin::update
