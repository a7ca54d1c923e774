// Text helpers: Unicode white-space trimming and cutting long texts for
// error messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/core/utf8.h"

namespace tavrin {

// Removes white space as Unicode defines it (spaces, tabs, line ends, NBSP,
// the U+2000 range, ...) from both ends. Invalid UTF-8 is left as it is.
std::string trim_unicode(std::string_view text);

// The text when it fits in `limit` bytes; otherwise its longest prefix of at
// most `limit` bytes ending on a character boundary, plus "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit);

}  // namespace tavrin
