// The platform's three consent endpoints: confirm a grant, report a denial,
// end a control session. POST without a body, client headers plus the device.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "consent/payloads.h"
#include "lib/core/result.h"
#include "lib/http/client.h"
#include "lib/settings/platform_api.h"

namespace tavrin::consent {

// What every call is sent with.
struct Caller {
    std::string access_token;
    std::string device_id;
};

inline constexpr std::string_view kGrantMissingCaller =
    "brak tokenu lub identyfikatora urzadzenia — nie moge potwierdzic zgody w backendzie";
inline constexpr std::string_view kMissingCaller = "brak tokenu lub identyfikatora urzadzenia";

// The client consent calls use: 10 s for the whole request, nothing else set.
Result<http::Client> consent_http_client();

// "status 409 Conflict"
std::string status_text(int status);

class ConsentBackend {
public:
    // `tenant` supplies the "X-Tavrin-Tenant" header when one is known.
    ConsentBackend(http::Client client, std::string api_base, std::shared_ptr<const Tenant> tenant);

    // No caller: fails with the call's missing-context text, nothing is sent.
    async::Task<Result<GrantResponse>> post_control_grant(std::optional<Caller> caller, std::string session_id,
                                                          std::string request_id) const;
    async::Task<Status> post_control_deny(std::optional<Caller> caller, std::string session_id,
                                          std::string request_id) const;
    async::Task<Status> post_control_revoke(std::optional<Caller> caller, std::string session_id,
                                            std::string control_session_id) const;

    // api_base + "/api/v1/lessons/<session>/control-requests/<request>/grant"
    // and the like; every id is percent-encoded as one path segment.
    std::string grant_url(std::string_view session_id, std::string_view request_id) const;
    std::string deny_url(std::string_view session_id, std::string_view request_id) const;
    std::string revoke_url(std::string_view session_id, std::string_view control_session_id) const;

private:
    http::Request post(const Caller& caller, std::string url) const;

    http::Client client_;
    std::string api_base_;
    std::shared_ptr<const Tenant> tenant_;
};

}  // namespace tavrin::consent
