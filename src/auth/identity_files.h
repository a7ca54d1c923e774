// The configuration folder and the identity files in it: "last_user" (the
// user name of the last sign-in) and "device_id" (this computer's id).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace tavrin::auth {

// TAVRIN_DESKTOP_CONFIG_DIR (empty counts as unset), else $XDG_CONFIG_HOME (or
// ~/.config) + "tavrin-desktop". Computed anew at every call; not created.
Result<std::filesystem::path> config_dir();

// The folder, created (0700, with missing parents), joined with the file name.
Result<std::filesystem::path> last_user_path();
Result<std::filesystem::path> device_id_path();

// Replaces the whole file through a temporary file and a rename; mode 0600.
Status write_file_atomic(const std::filesystem::path& path, std::string_view content);

// Reads a file; none when it does not exist. Other failures (including text
// that is not UTF-8) are errors naming the failure, not the content.
Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path);

Status save_last_user(std::string_view user);
// None when the file is missing or holds only white space.
Result<std::optional<std::string>> read_last_user();
// A missing file counts as removed.
Status remove_last_user();

}  // namespace tavrin::auth
