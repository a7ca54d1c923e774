// Release versions: up to three texts, one a line. What reads must be exactly
// what Semantic Versioning 2.0's grammar allows (with one leading "v", and
// numbers of the release within 64 bits), and the ordering must be a total
// order that agrees with a reference written here from the standard's
// precedence rules: antisymmetric, transitive, equal exactly when the texts
// agree but for build metadata.
#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "update/version.h"

namespace {

using tavrin::update::Version;

// --- The reference, on the text alone ------------------------------------

std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

bool digits_only(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// <numeric identifier>: "0", or a positive digit followed by digits.
bool numeric_identifier(std::string_view s) { return digits_only(s) && (s.size() == 1 || s[0] != '0'); }

// Numbers of any length, without leading zeros: the longer is the larger.
int compare_numbers(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return (c > 0) - (c < 0);
}

bool fits_64_bits(std::string_view number) { return compare_numbers(number, "18446744073709551615") <= 0; }

struct RefVersion {
    std::array<std::string_view, 3> release;
    std::vector<std::string_view> pre;  // empty: a normal version
    std::string_view precedence_text;   // everything before "+"
};

// Parses by the standard's grammar; none when the text is not a version.
std::optional<RefVersion> ref_parse(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    RefVersion v;
    const auto plus = text.find('+');
    v.precedence_text = text.substr(0, plus);
    if (plus != std::string_view::npos) {
        for (auto id : split(text.substr(plus + 1), '.')) {
            if (!identifier_chars(id)) return std::nullopt;
        }
    }
    // The core holds only digits and dots, so the first "-" starts the pre-release.
    std::string_view core = v.precedence_text;
    const auto dash = core.find('-');
    if (dash != std::string_view::npos) {
        for (auto id : split(core.substr(dash + 1), '.')) {
            if (!identifier_chars(id) || (digits_only(id) && !numeric_identifier(id))) return std::nullopt;
            v.pre.push_back(id);
        }
        core = core.substr(0, dash);
    }
    const auto fields = split(core, '.');
    if (fields.size() != 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
        if (!numeric_identifier(fields[i])) return std::nullopt;
        v.release[i] = fields[i];
    }
    return v;
}

int ref_compare_identifiers(std::string_view a, std::string_view b) {
    const bool a_numeric = digits_only(a);
    const bool b_numeric = digits_only(b);
    if (a_numeric && b_numeric) return compare_numbers(a, b);
    if (a_numeric != b_numeric) return a_numeric ? -1 : 1;  // numeric ranks lower
    const int c = a.compare(b);                             // ASCII order
    return (c > 0) - (c < 0);
}

int ref_compare(const RefVersion& a, const RefVersion& b) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (const int c = compare_numbers(a.release[i], b.release[i]); c != 0) return c;
    }
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;  // a pre-release ranks lower
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        if (const int c = ref_compare_identifiers(a.pre[i], b.pre[i]); c != 0) return c;
    }
    if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
    return 0;
}

// --- The properties --------------------------------------------------------

int sign(std::strong_ordering o) { return o < 0 ? -1 : (o > 0 ? 1 : 0); }

struct Parsed {
    Version version;
    RefVersion reference;
};

std::optional<Parsed> read_one(std::string_view text) {
    const auto reference = ref_parse(text);
    const bool representable = reference && std::all_of(reference->release.begin(), reference->release.end(),
                                                         [](std::string_view n) { return fits_64_bits(n); });
    auto version = tavrin::update::parse_version(text);
    FUZZ_CHECK(version.ok() == representable, version.ok() ? "a text outside the grammar reads as a version"
                                                            : "a version of the grammar does not read");
    if (!version) return std::nullopt;

    std::string_view bare = text;
    if (bare[0] == 'v' || bare[0] == 'V') bare.remove_prefix(1);
    FUZZ_CHECK(version->to_string() == bare, "a version does not print as it was written");
    FUZZ_CHECK(sign(tavrin::update::compare_versions(*version, *version)) == 0, "a version unequal to itself");
    return Parsed{std::move(*version), *reference};
}

int compare(const Parsed& a, const Parsed& b) {
    const int c = sign(tavrin::update::compare_versions(a.version, b.version));
    FUZZ_CHECK(c == -sign(tavrin::update::compare_versions(b.version, a.version)), "the order is not antisymmetric");
    FUZZ_CHECK(c == ref_compare(a.reference, b.reference), "the order disagrees with the standard's precedence");
    FUZZ_CHECK((c == 0) == (a.reference.precedence_text == b.reference.precedence_text),
               "equal precedence for versions that differ in more than build metadata, or the reverse");
    FUZZ_CHECK(tavrin::update::is_newer(a.version, b.version) == (c > 0), "newer disagrees with the order");
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<Parsed> versions;
    for (auto line : split(input, '\n')) {
        if (versions.size() == 3) break;
        if (auto v = read_one(line)) versions.push_back(std::move(*v));
    }

    for (const auto& a : versions) {
        for (const auto& b : versions) {
            const int ab = compare(a, b);
            for (const auto& c : versions) {
                const int bc = compare(b, c);
                const int ac = compare(a, c);
                if (ab <= 0 && bc <= 0) FUZZ_CHECK(ac <= 0, "the order is not transitive");
                if (ab == 0) FUZZ_CHECK(ac == bc, "equal versions order differently against a third");
            }
        }
    }
    return 0;
}
