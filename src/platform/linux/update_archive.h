// Unpacking an update artifact: a gzip tar of the install folder holding
// only "bin/tavrin-desktop" and "lib/tavrin-desktop/...". Names are
// normalised; absolute names, "..", links, devices and FIFOs are refused;
// counts and sizes are capped; modes become 0755 or 0644.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace tavrin::platform {

struct UpdateArchiveLimits {
    std::uint64_t max_entries = 10000;
    std::uint64_t max_entry_bytes = std::uint64_t{512} << 20;
    std::uint64_t max_total_bytes = std::uint64_t{1} << 30;
};

// "bin/tavrin-desktop" for "./bin//tavrin-desktop/" or ".\bin\tavrin-desktop";
// "" for the archive's root ("./"); none for absolute names and "..".
std::optional<std::string> normalised_entry_name(std::string_view name);

// Unpacks into `into`, an empty folder of ours: afterwards
// `into`/bin/tavrin-desktop is a file and `into`/lib/tavrin-desktop a folder.
Status unpack_update_archive(std::string_view tar_gz, const std::filesystem::path& into,
                             const UpdateArchiveLimits& limits);

// The same, reading the archive from the start of the open file `fd` (its
// offset moves); the archive is never held whole in memory.
Status unpack_update_archive_file(int fd, const std::filesystem::path& into, const UpdateArchiveLimits& limits);

}  // namespace tavrin::platform
