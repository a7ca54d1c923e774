// Log targets of the consent keeper and of its window.
#pragma once

#include <string_view>

namespace tavrin::consent {

inline constexpr std::string_view kTarget = "tavrin_desktop_lib::consent";
inline constexpr std::string_view kWindowTarget = "tavrin_desktop_lib::consent::modal";

}  // namespace tavrin::consent
