/*
 * Reads, creates and prints UUIDs held as 16 bytes in text order. Parsing first strips a urn
 * prefix or braces, then picks the hyphenated or plain reading by length alone, and that length
 * check is what keeps the digit reader inside its 16-byte array. Printing gives one form,
 * lowercase with hyphens, which parsing accepts back.
 */
#include "lib/core/uuid.h"

#include <openssl/rand.h>

#include "lib/core/hex.h"

#include <cstdlib>
#include <random>

namespace tavrin {
namespace {

// Lowers only the letters of `text`, so `prefix` must be given in lowercase.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

Error invalid(std::string why) { return Error("invalid UUID: " + std::move(why)); }

// Reads 32 hex digits, with hyphens allowed only at the standard places.
Result<Uuid> parse_hex(std::string_view body, bool hyphenated) {
    // Zero-based places of the hyphens in the 36-character form.
    static constexpr std::size_t kGroupEnds[] = {8, 13, 18, 23};
    Uuid::Bytes bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (hyphenated && (i == kGroupEnds[0] || i == kGroupEnds[1] || i == kGroupEnds[2] ||
                           i == kGroupEnds[3])) {
            if (c != '-') return invalid("expected `-` at position " + std::to_string(i + 1));
            continue;
        }
        int v = hex_value(c);
        if (v < 0) return invalid("unexpected character at position " + std::to_string(i + 1));
        auto& b = bytes[nibble / 2];
        // The even digit sets the high half and the odd one fills the low half: 4 then B gives
        // 0x40, then 0x4B.
        b = static_cast<std::uint8_t>(nibble % 2 == 0 ? v << 4 : b | v);
        ++nibble;
    }
    return Uuid(bytes);
}

}  // namespace

Result<Uuid> Uuid::parse(std::string_view text) {
    std::string_view body = text;
    bool braced = false;
    // The urn prefix and braces are alternatives, so "urn:uuid:{...}" keeps its braces and is
    // refused.
    if (starts_with_ci(body, "urn:uuid:")) {
        body.remove_prefix(9);
    } else if (!body.empty() && body.front() == '{') {
        if (body.size() < 2 || body.back() != '}') return invalid("missing closing `}`");
        body = body.substr(1, body.size() - 2);
        braced = true;
    }
    if (body.size() == 36) return parse_hex(body, true);
    if (body.size() == 32 && !braced) return parse_hex(body, false);
    return invalid("expected 32 hex digits, optionally in groups 8-4-4-4-12, got " +
                   std::to_string(body.size()) + " characters");
}

Uuid Uuid::new_v4() {
    Bytes bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // OpenSSL's generator only fails when the system has no entropy source.
        std::random_device rd;
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rd());
    }
    // Only the top four bits change: 0xAB becomes 0x4B, and the low half stays random.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    // The top two bits become 10: 0xFF turns into 0xBF, so this byte's first digit prints as 8, 9,
    // a or b.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::string Uuid::to_string() const {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kLowerHexDigits[bytes_[i] >> 4]);
        out.push_back(kLowerHexDigits[bytes_[i] & 0x0F]);
    }
    return out;
}

}  // namespace tavrin
