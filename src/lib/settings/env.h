// Run-time settings from the environment: a value that is not valid UTF-8
// counts as unset; an empty one counts as set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// The variable's value when it is set and valid UTF-8 (empty included).
std::optional<std::string> env_var(const char* name);

// env_var(name), else a copy of `fallback`.
std::string env_or(const char* name, std::string_view fallback);

}  // namespace tavrin
