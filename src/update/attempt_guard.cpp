#include "update/attempt_guard.h"

#include <chrono>
#include <vector>

#include "lib/core/text_file.h"
#include "lib/core/utf8.h"

namespace tavrin::update {
namespace {

// The Unicode White_Space property.
bool is_white_space(char32_t cp) {
    switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Up to `limit` pieces of `text` between runs of white space.
std::vector<std::string_view> leading_pieces(std::string_view text, std::size_t limit) {
    std::vector<std::string_view> pieces;
    std::size_t start = std::string_view::npos;
    std::size_t pos = 0;
    while (pos < text.size() && pieces.size() < limit) {
        auto decoded = decode_utf8_at(text, pos);
        // A byte that does not decode counts as one non-space byte, so the scan still moves
        // forward and the byte stays part of its piece.
        const std::size_t len = decoded ? decoded->len : 1;
        const bool space = decoded && is_white_space(decoded->cp);
        if (space && start != std::string_view::npos) {
            pieces.push_back(text.substr(start, pos - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = pos;
        }
        pos += len;
    }
    if (start != std::string_view::npos && pieces.size() < limit) pieces.push_back(text.substr(start));
    return pieces;
}

// Unsigned decimal with an optional leading "+"; none on anything else or overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned overflow would wrap silently. At
        // 1844674407370955161 a next digit 5 still fits and gives UINT64_MAX; a 6 lowers the bound
        // to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::uint64_t unix_now_secs() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::string attempt_record(std::string_view version, std::uint64_t secs) {
    return std::string(version) + " " + std::to_string(secs);
}

bool attempt_guard_refuses(std::string_view file_text, std::string_view version, std::uint64_t now) {
    const auto pieces = leading_pieces(file_text, 2);
    if (pieces.size() < 2) return false;
    const auto stored = parse_u64(pieces[1]);
    if (!stored || pieces[0] != version) return false;
    // Without the clamp, a stored time after `now` would wrap to a huge elapsed time and end the
    // wait. An elapsed time of 21599 still refuses; 21600 no longer does.
    const std::uint64_t elapsed = *stored > now ? 0 : now - *stored;
    return elapsed < kAttemptGuardSecs;
}

std::string read_attempt_file(const std::optional<std::filesystem::path>& path) {
    if (!path) return {};
    auto text = read_text_file(*path);
    if (!text || !*text) return {};  // the reader refuses text that is not UTF-8
    return std::move(**text);
}

}  // namespace tavrin::update
