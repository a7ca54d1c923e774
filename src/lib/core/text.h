// Text helpers of the identity files: Unicode white-space trimming.
#pragma once

#include <string>
#include <string_view>

#include "lib/core/utf8.h"

namespace tavrin::auth {

// Removes white space as Unicode defines it (spaces, tabs, line ends, NBSP,
// the U+2000 range, ...) from both ends. Invalid UTF-8 is left as it is.
std::string trim_unicode(std::string_view text);


}  // namespace tavrin::auth
