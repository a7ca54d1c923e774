// The strict JSON reader: what it accepts survives a write and a second read
// unchanged and reads the same leniently; what it refuses is told by kind and
// position only, never by quoting the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "lib/json/lenient.h"
#include "lib/json/strict.h"
#include "lib/json/writer.h"

namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// "invalid JSON: <kind in lower-case words and numbers> at line N column M",
// or the one text without a position.
bool is_kind_and_position(std::string_view text) {
    if (text == "invalid JSON: unreadable input") return true;
    constexpr std::string_view kPrefix = "invalid JSON: ";
    if (text.substr(0, kPrefix.size()) != kPrefix) return false;
    text.remove_prefix(kPrefix.size());
    const auto at = text.rfind(" at line ");
    if (at == std::string_view::npos) return false;
    for (char c : text.substr(0, at))
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ')) return false;
    std::string_view pos = text.substr(at + 9);
    const auto col = pos.find(" column ");
    if (col == std::string_view::npos) return false;
    return is_digits(pos.substr(0, col)) && is_digits(pos.substr(col + 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto strict = tavrin::json::parse_strict(text);
    if (!strict) {
        FUZZ_CHECK(is_kind_and_position(strict.error().text()), "a strict JSON error quotes more than kind and position");
        return 0;
    }

    const std::string written = tavrin::json::write_sorted(*strict);
    auto again = tavrin::json::parse_strict(written);
    FUZZ_CHECK(again.ok(), "the strict reader refuses what the writer wrote");
    FUZZ_CHECK(*again == *strict, "a value changed on its way through the writer");
    FUZZ_CHECK(tavrin::json::write_sorted(*again) == written, "writing is not stable");

    auto lenient = tavrin::json::parse_lenient(text);
    FUZZ_CHECK(lenient.ok(), "the lenient reader refuses what the strict one accepts");
    FUZZ_CHECK(*lenient == *strict, "the lenient reader reads strict JSON differently");
    return 0;
}
