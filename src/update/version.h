// Release versions as Semantic Versioning 2.0 reads them: precedence by
// major, minor, patch and pre-release; build metadata is ignored.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/result.h"

namespace tavrin::update {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // identifiers between the dots
    std::string build;                     // kept for display only

    // "1.2.3-rc.1+build.5", without a leading "v".
    std::string to_string() const;
};

// Strict SemVer 2.0 text; one leading "v" (or "V") is allowed.
Result<Version> parse_version(std::string_view text);

// Precedence: build metadata takes no part, so 1.0.0+a == 1.0.0+b.
std::strong_ordering compare_versions(const Version& a, const Version& b);

// True when `candidate` takes precedence over `current`.
bool is_newer(const Version& candidate, const Version& current);

}  // namespace tavrin::update
