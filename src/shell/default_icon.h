// The window icon used when a window sets none: drawn in code.
#pragma once

#include <cstdint>
#include <vector>

namespace tavrin::shell {

// `size` x `size` RGBA, rows top to bottom: a light-green dot inside a ring
// and an outer arc, on a transparent background.
std::vector<std::uint8_t> draw_default_icon(int size = 32);

}  // namespace tavrin::shell
