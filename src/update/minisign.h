// Minisign public keys and signatures (Ed25519), checked with OpenSSL.
//
// Key file:       "untrusted comment: ..." then base64("Ed" + key id (8) + key (32)).
// Signature file: "untrusted comment: ...", base64("ED" + key id (8) + signature (64)),
//                 "trusted comment: ...", base64(global signature (64)).
// "ED" signs the BLAKE2b-512 digest of the data; the global signature covers
// the signature bytes followed by the trusted comment. Legacy signatures
// ("Ed", over the data itself) are refused: a prehashed signature relabelled
// as one would verify the 64-byte digest as if it were the data.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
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
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The .minisig text of a prehashed signature.
Result<Signature> parse_signature(std::string_view text);

using Digest = std::array<std::uint8_t, 64>;

// The BLAKE2b-512 digest a prehashed signature signs, fed as the data arrives.
class Blake2b512 {
public:
    static Result<Blake2b512> create();
    Blake2b512(Blake2b512&&) noexcept;
    Blake2b512& operator=(Blake2b512&&) noexcept;
    ~Blake2b512();

    void update(std::string_view bytes);
    // The digest of everything fed; the hasher is spent.
    Result<Digest> finish();

private:
    struct Context;
    explicit Blake2b512(std::unique_ptr<Context> context);
    std::unique_ptr<Context> context_;
};

// The signature was made with `key` and its trusted comment is as signed:
// this needs no data, so it can be checked before a download.
Status verify_trusted_comment(const PublicKey& key, const Signature& signature);

// The data signature over the data's digest (the key id is checked too).
Status verify_digest(const PublicKey& key, const Signature& signature, const Digest& digest);

// Both of the above, for data held whole.
Status verify(const PublicKey& key, const Signature& signature, std::string_view data);

}  // namespace tavrin::update
