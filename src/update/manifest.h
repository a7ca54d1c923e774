// The update feed's manifest: the newest version and, per target, where its
// signed artifact lies.
//
//   {"version": "v0.3.0", "notes": "...", "pub_date": "2026-01-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of the .minisig text>"}}}
#pragma once

#include <string>
#include <string_view>

#include "lib/core/result.h"
#include "update/version.h"

namespace tavrin::update {

// What the manifest offers for one target.
struct ManifestRelease {
    Version version;
    std::string version_text;  // the version as stated, without a leading "v"
    std::string notes;         // empty when absent
    std::string pub_date;      // empty when absent
    std::string url;
    std::string signature;
};

// Reads the manifest (strict JSON) and picks `target` from "platforms".
// Errors name the member, never quote the document.
Result<ManifestRelease> read_manifest(std::string_view text, std::string_view target);

}  // namespace tavrin::update
