// The program's configuration folder, where its small per-user files live
// ("last_user", "device_id", "update_attempt").
#pragma once

#include <filesystem>
#include <string_view>

#include "lib/core/result.h"

namespace tavrin {

// TAVRIN_DESKTOP_CONFIG_DIR (empty counts as unset), else $XDG_CONFIG_HOME (or
// ~/.config) + "tavrin-desktop". Computed anew at every call; not created.
Result<std::filesystem::path> config_dir();

// The folder, created (0700, with missing parents), joined with `name`.
Result<std::filesystem::path> config_file(std::string_view name);

}  // namespace tavrin
