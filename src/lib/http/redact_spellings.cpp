#include "lib/http/redact_spellings.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "lib/core/utf8.h"
#include "lib/http/redact.h"

namespace tavrin::http {
namespace {

// A decoded text, each byte with the bytes of the original it came from:
// [from[i], to[i]). Neighbouring bytes come from neighbouring places, so a
// hit maps to one run of the original.
struct Decoded {
    std::string text;
    std::vector<std::uint32_t> from;
    std::vector<std::uint32_t> to;
};

enum Undo : unsigned { kJson = 1, kPercent = 2, kBoth = kJson | kPercent };

// A space and a `+` count as one character: in form encoding `+` is a space.
char canonical(char c) { return c == ' ' ? '+' : c; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits at `at`, if there are.
std::optional<char32_t> hex4(std::string_view s, std::size_t at) {
    if (s.size() - at < 4) return std::nullopt;
    char32_t v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int d = hex_digit(s[i]);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<char32_t>(d);
    }
    return v;
}

// One decoded character: its bytes and how many input bytes it took.
struct Piece {
    std::string bytes;  // at most 4: no allocation
    std::size_t taken = 0;
};

Piece literal(char c) { return Piece{std::string(1, c), 1}; }

Piece utf8(char32_t cp, std::size_t taken) {
    Piece p{{}, taken};
    append_utf8(p.bytes, cp);
    return p;
}

// The JSON escape at `at` (a backslash there); none when it is not a valid one.
// A lone surrogate is not decoded: it spells no character.
std::optional<Piece> json_escape(std::string_view s, std::size_t at) {
    if (s.size() - at < 2) return std::nullopt;
    switch (s[at + 1]) {
        case '"': return utf8('"', 2);
        case '\\': return utf8('\\', 2);
        case '/': return utf8('/', 2);
        case 'b': return utf8('\b', 2);
        case 'f': return utf8('\f', 2);
        case 'n': return utf8('\n', 2);
        case 'r': return utf8('\r', 2);
        case 't': return utf8('\t', 2);
        case 'u': break;
        default: return std::nullopt;
    }
    const auto unit = hex4(s, at + 2);
    if (!unit) return std::nullopt;
    if (*unit < 0xD800 || *unit > 0xDFFF) return utf8(*unit, 6);
    if (*unit > 0xDBFF || s.size() - at < 12 || s[at + 6] != '\\' || s[at + 7] != 'u') return std::nullopt;
    const auto low = hex4(s, at + 8);
    if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
    return utf8(0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00), 12);
}

std::optional<Piece> percent_escape(std::string_view s, std::size_t at) {
    if (s.size() - at < 3) return std::nullopt;
    const int hi = hex_digit(s[at + 1]);
    const int lo = hex_digit(s[at + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    Piece p = literal(static_cast<char>(hi * 16 + lo));
    p.taken = 3;
    return p;
}

Decoded original(std::string_view text) {
    Decoded d;
    d.text.reserve(text.size());
    d.from.reserve(text.size());
    d.to.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        d.text.push_back(canonical(text[i]));
        d.from.push_back(static_cast<std::uint32_t>(i));
        d.to.push_back(static_cast<std::uint32_t>(i + 1));
    }
    return d;
}

// Undoes one layer, left to right; whatever is not a valid escape stays.
Decoded decode_once(const Decoded& in, unsigned undo) {
    Decoded out;
    const std::string_view s = in.text;
    out.text.reserve(s.size());
    out.from.reserve(s.size());
    out.to.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::optional<Piece> piece;
        if ((undo & kJson) && s[i] == '\\') piece = json_escape(s, i);
        if ((undo & kPercent) && s[i] == '%') piece = percent_escape(s, i);
        if (!piece) piece = literal(s[i]);
        for (char b : piece->bytes) {
            out.text.push_back(canonical(b));
            out.from.push_back(in.from[i]);
            out.to.push_back(in.to[i + piece->taken - 1]);
        }
        i += piece->taken;
    }
    return out;
}

struct Span {
    std::uint32_t from;
    std::uint32_t to;
};

void find_secrets(const Decoded& d, const std::vector<std::string>& secrets, std::vector<Span>& found) {
    for (const auto& secret : secrets) {
        for (auto at = d.text.find(secret); at != std::string::npos; at = d.text.find(secret, at + 1)) {
            found.push_back({d.from[at], d.to[at + secret.size() - 1]});
        }
    }
}

}  // namespace

std::string redact_secret_spellings(std::string_view text, std::span<const std::string_view> secrets) {
    std::vector<std::string> wanted;
    for (std::string_view s : secrets) {
        if (s.empty()) continue;
        std::string c(s);
        std::transform(c.begin(), c.end(), c.begin(), canonical);
        wanted.push_back(std::move(c));
    }
    if (wanted.empty()) return std::string(text);
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return std::string(kRedacted);

    std::vector<Span> found;
    Decoded level = original(text);
    find_secrets(level, wanted, found);
    for (std::size_t layer = 0; layer < kSpellingLayers; ++layer) {
        Decoded next = decode_once(level, kBoth);
        // Every escape undone shortens the text: the same length means none was left.
        if (next.text.size() == level.text.size()) break;
        // Each encoding on its own undoes a part of what both at once do; when
        // that is all of it, the text is the same.
        for (unsigned alone : {kJson, kPercent}) {
            Decoded partial = decode_once(level, alone);
            if (partial.text.size() != next.text.size()) find_secrets(partial, wanted, found);
        }
        find_secrets(next, wanted, found);
        level = std::move(next);
    }
    if (found.empty()) return std::string(text);

    std::sort(found.begin(), found.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t i = 0; i < found.size();) {
        Span run = found[i];
        for (++i; i < found.size() && found[i].from <= run.to; ++i) run.to = std::max(run.to, found[i].to);
        out.append(text.substr(copied, run.from - copied));
        out.append(kRedacted);
        copied = run.to;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace tavrin::http
