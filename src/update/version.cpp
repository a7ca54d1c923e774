/*
 * Parses version text into a Version and ranks two of them. parse_version cuts the text at '+' and
 * then at the first '-', checks each piece and stores it, so a parsed Version holds no empty
 * identifier and no numeric pre-release identifier with a leading zero. compare_versions leans on
 * that when it compares numeric identifiers by length, and is_newer is its yes-or-no form. A
 * Version filled in by hand skips these checks and must keep the same rules.
 */
#include "update/version.h"

#include <algorithm>

namespace tavrin::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// A numeric field: digits only, no leading zero, within 64 bits.
Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
    // The empty test is needed because all_digits is true for empty text.
    if (text.empty() || !all_digits(text)) return Error(std::string(what) + " is not a number");
    if (text.size() > 1 && text[0] == '0') return Error(std::string(what) + " has a leading zero");
    std::uint64_t value = 0;
    for (char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, since unsigned arithmetic would wrap silently. With
        // value at 1844674407370955161 a further 5 gives exactly the 64-bit maximum and passes,
        // while a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return Error(std::string(what) + " is too large");
        value = value * 10 + digit;
    }
    return value;
}

// Yields one part more than there are dots, empty ones included: "1..2" gives "1", "" and "2", and
// empty text gives one empty part. The callers rely on that to refuse stray dots. The views point
// into the caller's text.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

Status check_identifiers(const std::vector<std::string_view>& parts, std::string_view what) {
    for (auto part : parts) {
        if (part.empty()) return Error(std::string(what) + " has an empty identifier");
        if (!std::all_of(part.begin(), part.end(), is_identifier_char)) {
            return Error(std::string(what) + " has a character other than [0-9A-Za-z-]");
        }
    }
    return {};
}

// Numeric identifiers compare by value, others byte by byte, and a number ranks below a word: 9 <
// 10 < "rc" < "rc1". Working on the text lets numbers beyond 64 bits compare as well.
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    const bool a_num = all_digits(a);
    const bool b_num = all_digits(b);
    if (a_num && b_num) {
        // No leading zeros, so the longer number is the larger one.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::string Version::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + pre_release[i];
    if (!build.empty()) out += "+" + build;
    return out;
}

Result<Version> parse_version(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    if (text.empty()) return Error("version is empty");
    Version v;
    std::string_view core = text;
    std::string_view pre;
    std::string_view build;
    // The flags tell "1.2.3-" from "1.2.3": the pre-release text is empty in both, but the first
    // must fail for its empty identifier.
    bool has_pre = false;
    bool has_build = false;
    // The '+' is cut first because build metadata may hold a '-': in "1.2.3+a-b" the dash belongs
    // to the build, not to a pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }
    auto fields = split_dots(core);
    if (fields.size() != 3) return Error("version needs major.minor.patch");
    auto major = parse_number(fields[0], "major version");
    if (!major) return major.error();
    auto minor = parse_number(fields[1], "minor version");
    if (!minor) return minor.error();
    auto patch = parse_number(fields[2], "patch version");
    if (!patch) return patch.error();
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (has_pre) {
        auto parts = split_dots(pre);
        if (auto st = check_identifiers(parts, "pre-release"); !st) return st.error();
        for (auto part : parts) {
            if (all_digits(part) && part.size() > 1 && part[0] == '0') {
                return Error("pre-release has a numeric identifier with a leading zero");
            }
            v.pre_release.emplace_back(part);
        }
    }
    if (has_build) {
        // Leading zeros are allowed here, as build metadata is not compared.
        if (auto st = check_identifiers(split_dots(build), "build metadata"); !st) return st.error();
        v.build = std::string(build);
    }
    return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above any of its pre-releases.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // false orders before true, so the side with the empty list, the release, is the greater;
        // two releases are equal.
        return a.pre_release.empty() <=> b.pre_release.empty();
    }
    const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    }
    // The shared identifiers are all equal, so the longer list wins: 1.0.0-rc < 1.0.0-rc.1.
    return a.pre_release.size() <=> b.pre_release.size();
}

bool is_newer(const Version& candidate, const Version& current) {
    return compare_versions(candidate, current) > 0;
}

}  // namespace tavrin::update
