// Run-time settings from the environment and the conventions of every
// platform API request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/http/message.h"

namespace tavrin {

inline constexpr std::string_view kAppVersion = "0.2.0";

// The variable's value when it is set and valid UTF-8 (empty included).
std::optional<std::string> env_var(const char* name);

// env_var(name), else a copy of `fallback`.
std::string env_or(const char* name, std::string_view fallback);

// VITE_BACKEND_URL (read at every call; empty counts as set), else the built-in address.
std::string backend_base_url();

// The built-in address of the platform API.
std::string_view builtin_backend_url();

// base without trailing "/" + "/api/v1" + path (unchanged).
std::string api_url(std::string_view base, std::string_view path);
std::string backend_api_url(std::string_view path);

// "desktop/0.2.0"
std::string client_header_value();

// The cached tenant, else a non-empty TAVRIN_TENANT; never an empty text.
std::optional<std::string> current_tenant();

// Replaces the cached tenant; an empty text clears it.
void set_current_tenant(std::optional<std::string> tenant);

// Appends Authorization, X-Client and (when known) X-Tavrin-Tenant, in that order.
void apply_client_headers(http::Request& request, std::string_view access_token);

// The text when it fits in `limit` bytes; otherwise its longest prefix of at
// most `limit` bytes ending on a character boundary, plus "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit);

// Milliseconds since 1970-01-01 UTC, rounded down; 0 before 1970.
std::uint64_t now_ms();
std::uint64_t unix_ms(std::chrono::system_clock::time_point time);

}  // namespace tavrin
