/*
 * Reads the environment afresh at each call and returns copies, so a later change to a variable
 * leaves values already handed out as they were.
 */
#include "lib/settings/env.h"

#include <cstdlib>

#include "lib/core/utf8.h"

namespace tavrin {

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string env_or(const char* name, std::string_view fallback) {
    if (auto v = env_var(name)) return *v;
    return std::string(fallback);
}

}  // namespace tavrin
