// The conventions of every request to the platform's REST API: its address
// ("/api/v1" under the base URL) and the client headers, with the tenant the
// identity subsystem learnt from the user's profile.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "lib/http/message.h"
#include "lib/settings/build_identity.h"

namespace tavrin {

// VITE_BACKEND_URL (read at every call; empty counts as set), else the built-in address.
std::string backend_base_url();

// The built-in address of the platform API.
std::string_view builtin_backend_url();

// base without trailing "/" + "/api/v1" + path (unchanged).
std::string api_url(std::string_view base, std::string_view path);
std::string backend_api_url(std::string_view path);

// "desktop/" + the version, e.g. "desktop/0.2.0"
std::string client_header_value();

// The tenant for the "X-Tavrin-Tenant" header: the subdomain cached from the
// last profile read, else a non-empty TAVRIN_TENANT. Any thread.
class Tenant {
public:
    // Never an empty text.
    std::optional<std::string> current() const;
    // Replaces the cached subdomain; an empty text clears it.
    void set(std::optional<std::string> subdomain);

private:
    mutable std::shared_mutex mutex_;
    std::optional<std::string> cached_;
};

// Appends Authorization, X-Client and (when known) X-Tavrin-Tenant, in that order.
void apply_client_headers(http::Request& request, std::string_view access_token, const Tenant& tenant);

}  // namespace tavrin
