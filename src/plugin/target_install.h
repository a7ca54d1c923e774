// Installing a downloaded plugin archive into one IDE's plugins folder: check
// the digest, unpack into a staging folder beside the plugins, swap the new
// folders in with the old ones kept as backups until the end (a failed swap
// is undone), write the version marker, delete the staging folder (kept only
// when a failed swap could not put an old folder back: it holds that copy).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/core/result.h"

namespace tavrin::plugin {

// Bounds on what one archive may unpack to.
struct UnpackLimits {
    std::uint64_t max_unpacked_bytes = std::uint64_t{512} << 20;
    std::uint64_t max_entries = 20000;
};

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The relative place of a zip entry: "\" read as "/", then only normal names
// and "." parts (no root, no drive, no ".."); none for anything else.
std::optional<std::filesystem::path> safe_entry_path(std::string_view name);

// Unpacks every entry of `archive` under `into` (which must exist).
Result<void> unpack_plugin_zip(std::string_view archive, const std::filesystem::path& into, const UnpackLimits& limits);

using RenameFn = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code&)>;

struct TargetInstall {
    std::string_view archive;  // the downloaded bytes
    std::string sha256;        // the feed's digest, any letter case
    std::string version;       // written to the version marker
    UnpackLimits limits;
    RenameFn rename;           // empty: std::filesystem::rename
};

// Errors are the texts the page sees after "install_failed: ".
Result<void> install_into_target(const std::filesystem::path& plugins, const TargetInstall& install);

}  // namespace tavrin::plugin
