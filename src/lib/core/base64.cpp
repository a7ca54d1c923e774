/*
 * Turns bytes into Base64 text and back, three bytes to four characters through a 24-bit group.
 * Both encoders share one routine and differ by alphabet and padding; the decoder reads only the
 * padded standard form, so it rejects URL-safe output that holds - or _ or lacks needed padding.
 */
#include "lib/core/base64.h"

#include <algorithm>
#include <cstdint>

namespace tavrin {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return Error("base64 length is not a multiple of 4");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        // Only the final group may end in =; elsewhere value_of rejects it. In "A=B=" pad is 1, so
        // the = at index 1 fails as outside the alphabet.
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            int v = 0;
            if (k >= 4 - pad) {
                if (c != '=') return Error("base64 padding is malformed");
            } else {
                v = value_of(c);
                if (v < 0) return Error("base64 holds a character outside its alphabet");
            }
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        // Bits beyond the last byte must be zero: each text has one reading and one form.
        if ((pad == 2 && (group & 0xFFFF) != 0) || (pad == 1 && (group & 0xFF) != 0)) {
            // "TQ==" gives 0x4D0000, the byte M; "TR==" gives 0x4D1000, whose stray bit lands
            // here.
            return Error("base64 padding is malformed");
        }
        out += static_cast<char>((group >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((group >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(group & 0xFF);
    }
    return out;
}

namespace {

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            group <<= 8;
            // The unsigned cast stops bytes from 0x80 up sign-extending over the earlier ones;
            // missing bytes stay zero.
            if (k < n) group |= static_cast<unsigned char>(bytes[i + k]);
        }
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        if (n > 1) out += alphabet[(group >> 6) & 63];
        if (n > 2) out += alphabet[group & 63];
        // One leftover byte gives two characters and two =, two give three and one =, a full group
        // none.
        if (pad) out.append(3 - n, '=');
    }
    return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kAlphabet, true); }

std::string base64url_no_pad(std::string_view bytes) { return encode(bytes, kUrlAlphabet, false); }

}  // namespace tavrin
