/*
 * Builds addresses and headers for platform requests. The base address is read from the
 * environment at each call, so a change applies to the next request. Tenant is the shared state:
 * set() replaces the subdomain under an exclusive lock and current() copies it under a shared one.
 */
#include "lib/settings/platform_api.h"

#include <mutex>

#include "lib/settings/env.h"

#ifndef TAVRIN_BACKEND_URL
#error "TAVRIN_BACKEND_URL must be defined by the build"
#endif

namespace tavrin {

std::string_view builtin_backend_url() { return TAVRIN_BACKEND_URL; }

std::string backend_base_url() { return env_or("VITE_BACKEND_URL", builtin_backend_url()); }

std::string api_url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // Base "host//" with path "/me" gives "host/api/v1/me"; the path must bring its own leading
    // slash.
    std::string out(base);
    out += "/api/v1";
    out += path;
    return out;
}

std::string backend_api_url(std::string_view path) { return api_url(backend_base_url(), path); }

std::string client_header_value() { return "desktop/" + std::string(app_version()); }

std::optional<std::string> Tenant::current() const {
    {
        std::shared_lock lock(mutex_);
        if (cached_) return cached_;
    }
    auto env = env_var("TAVRIN_TENANT");
    if (env && !env->empty()) return env;
    return std::nullopt;
}

void Tenant::set(std::optional<std::string> subdomain) {
    // Stored as none, so that current() falls back to the environment.
    if (subdomain && subdomain->empty()) subdomain.reset();
    std::unique_lock lock(mutex_);
    cached_ = std::move(subdomain);
}

void apply_client_headers(http::Request& request, std::string_view access_token, const Tenant& tenant) {
    request.headers.emplace_back("Authorization", "Bearer " + std::string(access_token));
    request.headers.emplace_back("X-Client", client_header_value());
    // Headers are appended without looking for existing ones, so a second call on the same request
    // would repeat them.
    if (auto current = tenant.current()) request.headers.emplace_back("X-Tavrin-Tenant", std::move(*current));
}

}  // namespace tavrin
