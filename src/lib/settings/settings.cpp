/*
 * Gathers run-time settings, request conventions and small text and time helpers. Addresses and
 * the fallback tenant come from the environment at each call, while the tenant from the profile is
 * kept in one process-wide variable behind a shared mutex. apply_client_headers() joins these with
 * the access token.
 */
#include "lib/settings/settings.h"

#include "lib/core/utf8.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#ifndef TAVRIN_BACKEND_URL
#error "TAVRIN_BACKEND_URL must be defined by the build"
#endif

namespace tavrin {
namespace {


// The tenant subdomain from the last profile read.
std::shared_mutex tenant_mutex;
// Guarded by tenant_mutex and never an empty text, as set_current_tenant() turns that into none.
std::optional<std::string> cached_tenant;

}  // namespace

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string env_or(const char* name, std::string_view fallback) {
    if (auto v = env_var(name)) return *v;
    return std::string(fallback);
}

std::string_view builtin_backend_url() { return TAVRIN_BACKEND_URL; }

std::string backend_base_url() { return env_or("VITE_BACKEND_URL", builtin_backend_url()); }

std::string api_url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // Base "host/" with path "/me" gives "host/api/v1/me".
    std::string out(base);
    out += "/api/v1";
    out += path;
    return out;
}

std::string backend_api_url(std::string_view path) { return api_url(backend_base_url(), path); }

std::string client_header_value() { return "desktop/" + std::string(kAppVersion); }

std::optional<std::string> current_tenant() {
    {
        std::shared_lock lock(tenant_mutex);
        // The copy is made while the lock is held; the environment is read only after its release.
        if (cached_tenant) return cached_tenant;
    }
    auto env = env_var("TAVRIN_TENANT");
    if (env && !env->empty()) return env;
    return std::nullopt;
}

void set_current_tenant(std::optional<std::string> tenant) {
    if (tenant && tenant->empty()) tenant.reset();
    std::unique_lock lock(tenant_mutex);
    cached_tenant = std::move(tenant);
}

void apply_client_headers(http::Request& request, std::string_view access_token) {
    request.headers.emplace_back("Authorization", "Bearer " + std::string(access_token));
    request.headers.emplace_back("X-Client", client_header_value());
    if (auto tenant = current_tenant()) request.headers.emplace_back("X-Tavrin-Tenant", std::move(*tenant));
}

// The limit counts bytes of the kept text, and the mark adds 3 more. "abłc" is 5 bytes; with limit
// 3 the cut falls inside "ł", steps back to 2 and gives "ab…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "\xE2\x80\xA6";
}

std::uint64_t unix_ms(std::chrono::system_clock::time_point time) {
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    // A time before 1970 becomes 0, because a negative count cast to unsigned would turn into a
    // huge number.
    if (time.time_since_epoch().count() < 0) return 0;
    return static_cast<std::uint64_t>(since.count());
}

std::uint64_t now_ms() { return unix_ms(std::chrono::system_clock::now()); }

}  // namespace tavrin
