// Secret redaction: a secret the fuzzer picks, spelled in a body the fuzzer
// builds (literal, JSON escapes, percent-encoding, mixed and nested), is cut
// out in every spelling: the answer, decoded again the same ways by a reader
// written apart from the redaction, never shows it.
//
// Input: a byte for the layers (0..3), a byte for the secret's length
// (kMinGuaranteedSecret..64), the secret's bytes (mapped into printable ASCII
// without `%`, `\`, `[`, `]`), a byte for the prefix's length and the prefix,
// a byte choosing an edge the prefix ends with (a stray `%4`, a backslash
// ...), one byte per character and layer choosing its spelling, then the
// suffix.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "lib/core/utf8.h"
#include "lib/http/redact_spellings.h"

namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::string bytes(std::size_t n) {
        std::string out;
        while (n-- > 0 && at < size) out.push_back(static_cast<char>(data[at++]));
        return out;
    }
    std::string rest() { return bytes(size - at); }
};

constexpr std::string_view kSecretAlphabet =
    " !\"#$&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ^_`abcdefghijklmnopqrstuvwxyz{|}~";

const char* hex_digits(bool upper) { return upper ? "0123456789ABCDEF" : "0123456789abcdef"; }

// One layer over `s`: each character literal, a JSON escape or percent-encoded
// as `pick` says. `%` and `\` are never left literal, so the layer undoes
// exactly: what they spell belongs to the layer within.
std::string spell_layer(std::string_view s, Reader& pick) {
    std::string out;
    for (char c : s) {
        const std::uint8_t p = pick.byte();
        const auto u = static_cast<unsigned char>(c);
        const char* hex = hex_digits(p & 4);
        int mode = p % 4;
        if (mode == 0 && (c == '%' || c == '\\')) mode = 1 + (p >> 3) % 3;
        switch (mode) {
            case 0: out += c; break;
            case 2:
                if (c == '/' || c == '"' || c == '\\') {
                    out += '\\';
                    out += c;
                    break;
                }
                [[fallthrough]];
            case 1:
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 15];
                break;
            default:
                if (c == ' ' && (p & 8)) {
                    out += '+';
                    break;
                }
                out += '%';
                out += hex[u >> 4];
                out += hex[u & 15];
                break;
        }
    }
    return out;
}

// The reader's own decoding of one layer, the redaction's rules: JSON
// escapes (surrogate pairs joined, lone ones left), `%XX`, a space read as `+`.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

long unit_at(std::string_view s, std::size_t i) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    long v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int d = hex_value(s[k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

std::string decode(std::string_view s, bool json, bool percent) {
    static constexpr std::string_view kShort = "\"\\/bfnrt";
    static constexpr std::string_view kShortValue = "\"\\/\b\f\n\r\t";
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (json && s[i] == '\\' && i + 1 < s.size()) {
            if (auto k = kShort.find(s[i + 1]); k != std::string_view::npos) {
                out += kShortValue[k];
                i += 2;
                continue;
            }
            const long hi = unit_at(s, i);
            if (hi >= 0 && (hi < 0xD800 || hi > 0xDFFF)) {
                tavrin::append_utf8(out, static_cast<char32_t>(hi));
                i += 6;
                continue;
            }
            const long lo = hi >= 0xD800 && hi <= 0xDBFF ? unit_at(s, i + 6) : -1;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                tavrin::append_utf8(out, static_cast<char32_t>(0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00)));
                i += 12;
                continue;
            }
        }
        if (percent && s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 3;
            continue;
        }
        out += s[i++];
    }
    for (char& c : out)
        if (c == ' ') c = '+';
    return out;
}

std::string canonical(std::string s) {
    for (char& c : s)
        if (c == ' ') c = '+';
    return s;
}

// Layer by layer, up to the layers the redaction covers: where in a text
// decoded both ways at once, or one way only, the secret first shows; -1: nowhere.
int shows_at(std::string_view text, const std::string& secret) {
    std::string level = canonical(std::string(text));
    if (level.find(secret) != std::string::npos) return 0;
    for (std::size_t layer = 1; layer <= tavrin::http::kSpellingLayers; ++layer) {
        std::string next = decode(level, true, true);
        if (next == level) return -1;
        if (next.find(secret) != std::string::npos || decode(level, true, false).find(secret) != std::string::npos ||
            decode(level, false, true).find(secret) != std::string::npos)
            return static_cast<int>(layer);
        level = std::move(next);
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    const int layers = in.byte() % 4;
    const std::size_t length = tavrin::http::kMinGuaranteedSecret + in.byte() % (65 - tavrin::http::kMinGuaranteedSecret);
    std::string secret;
    for (std::size_t i = 0; i < length; ++i) secret += kSecretAlphabet[in.byte() % kSecretAlphabet.size()];
    // Text before the secret that could join its first escape or character.
    static constexpr std::string_view kEdges[] = {"", "", "%", "%4", "%e", "\\", "\\u00", "\\\\", "%25", "\\u002"};
    const std::string prefix = in.bytes(in.byte()) + std::string(kEdges[in.byte() % std::size(kEdges)]);
    std::string spelled = secret;
    for (int i = 0; i < layers; ++i) spelled = spell_layer(spelled, in);
    const std::string suffix = in.rest();
    const std::string body = prefix + spelled + suffix;

    const std::string wanted = canonical(secret);
    const int shown = shows_at(body, wanted);
    // Nothing before it that decodes: the spelling shows once its layers are undone.
    if (prefix.find_first_of("%\\") == std::string::npos) {
        FUZZ_CHECK(shown >= 0 && shown <= layers, "the spelled secret does not show in the body");
    }

    const std::string_view secrets[] = {secret};
    const std::string redacted = tavrin::http::redact_secret_spellings(body, secrets);
    FUZZ_CHECK(shows_at(redacted, wanted) < 0, "the secret shows in the redacted text");
    if (shown < 0) FUZZ_CHECK(redacted == body, "a text without the secret was changed");

    // With plain text around it, the whole spelling is cut, not just enough
    // of it to hide the rest: what is left beside the markers is the text's own.
    const auto plain = [](const std::string& t) { return t.find_first_of("%\\[]") == std::string::npos; };
    if (plain(prefix) && plain(suffix)) {
        constexpr std::string_view kMarker = "[redacted]";
        const auto first = redacted.find(kMarker);
        FUZZ_CHECK(first != std::string::npos, "no marker where the secret was");
        FUZZ_CHECK(prefix.starts_with(redacted.substr(0, first)), "a piece of the spelling left before it");
        FUZZ_CHECK(suffix.ends_with(redacted.substr(redacted.rfind(kMarker) + kMarker.size())),
                   "a piece of the spelling left after it");
    }
    return 0;
}
