// The identity files in the configuration folder: "last_user" (the user
// name of the last sign-in) and "device_id" (this computer's id).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace tavrin::auth {

// The configuration folder, created (0700, with missing parents), joined
// with the file name.
Result<std::filesystem::path> last_user_path();
Result<std::filesystem::path> device_id_path();

Status save_last_user(std::string_view user);
// None when the file is missing or holds only white space.
Result<std::optional<std::string>> read_last_user();
// A missing file counts as removed.
Status remove_last_user();

}  // namespace tavrin::auth
