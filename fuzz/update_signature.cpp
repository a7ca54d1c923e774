// Update signatures and keys as they arrive (base64 of the minisign text):
// base64 has exactly one form per byte string, a parsed signature's trusted
// comment is one line, and random bytes never verify.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "lib/core/base64.h"
#include "update/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto decoded = tavrin::base64_decode(text);
    if (decoded) FUZZ_CHECK(tavrin::base64_encode(*decoded) == text, "base64 read in a second form");
    auto again = tavrin::base64_decode(tavrin::base64_encode(text));
    FUZZ_CHECK(again.ok() && *again == text, "base64 does not read back what it wrote");

    (void)tavrin::update::parse_public_key(text);
    const std::string_view sig_text = decoded ? std::string_view(*decoded) : text;
    auto sig = tavrin::update::parse_signature(sig_text);
    if (!sig) return 0;
    FUZZ_CHECK(sig->trusted_comment.find('\n') == std::string::npos, "a trusted comment over several lines");
    tavrin::update::PublicKey key;
    key.key_id = sig->key_id;
    key.key.fill(0x42);
    FUZZ_CHECK(!tavrin::update::verify(key, *sig, text).ok(), "a made-up signature verified");
    return 0;
}
