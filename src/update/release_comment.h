// The trusted comment of a release signature names what was signed:
//
//   tavrin-desktop <version> <target>      e.g. "tavrin-desktop 0.2.1 linux-x86_64"
//
// so a genuine artifact of another version or system cannot be offered in
// its place (the manifest itself is not signed).
#pragma once

#include <string>
#include <string_view>

#include "lib/core/result.h"
#include "update/version.h"

namespace tavrin::update {

struct SignedRelease {
    Version version;
    std::string target;  // "linux-x86_64"
};

// The comment for signing a release.
std::string release_comment(std::string_view version, std::string_view target);

// Reads the comment; an error says what does not fit the form.
Result<SignedRelease> parse_release_comment(std::string_view comment);

}  // namespace tavrin::update
