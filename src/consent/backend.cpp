#include "consent/backend.h"

#include "consent/targets.h"
#include "lib/core/utf8.h"
#include "lib/http/insecure.h"
#include "lib/http/percent.h"
#include "lib/log/log.h"

namespace tavrin::consent {
namespace {

using namespace std::chrono_literals;

// Encoding keeps a slash inside an id from splitting it into two path segments.
std::string segment(std::string_view id) { return http::percent_encode(id); }

// The body of a refusal, as text.
std::string body_text(const http::Response& response) { return utf8_lossy(response.body); }

}  // namespace

Result<http::Client> consent_http_client() { return http::Client::build({.total_timeout = 10s}); }

std::string status_text(int status) { return "status " + http::status_display(status); }

ConsentBackend::ConsentBackend(http::Client client, std::string api_base, std::shared_ptr<const Tenant> tenant)
    : client_(std::move(client)), api_base_(std::move(api_base)), tenant_(std::move(tenant)) {}

std::string ConsentBackend::grant_url(std::string_view session_id, std::string_view request_id) const {
    return api_url(api_base_, "/lessons/" + segment(session_id) + "/control-requests/" + segment(request_id) + "/grant");
}

std::string ConsentBackend::deny_url(std::string_view session_id, std::string_view request_id) const {
    return api_url(api_base_, "/lessons/" + segment(session_id) + "/control-requests/" + segment(request_id) + "/deny");
}

std::string ConsentBackend::revoke_url(std::string_view session_id, std::string_view control_session_id) const {
    return api_url(api_base_,
                   "/lessons/" + segment(session_id) + "/control-sessions/" + segment(control_session_id) + "/revoke");
}

// Builds the request without sending it. The URL is checked first, because it is moved into the
// request afterwards.
http::Request ConsentBackend::post(const Caller& caller, std::string url) const {
    http::warn_if_insecure(url);
    http::Request request;
    request.method = "POST";
    request.url = std::move(url);
    // Stands in when the backend was made with a null tenant pointer, since apply_client_headers
    // takes a Tenant rather than a pointer.
    static const Tenant kNoTenant;
    apply_client_headers(request, caller.access_token, tenant_ ? *tenant_ : kNoTenant);
    request.headers.emplace_back("X-Tavrin-Device-Id", caller.device_id);
    return request;
}

async::Task<Result<GrantResponse>> ConsentBackend::post_control_grant(std::optional<Caller> caller,
                                                                      std::string session_id,
                                                                      std::string request_id) const {
    if (!caller) co_return Error(std::string(kGrantMissingCaller));
    const std::string url = grant_url(session_id, request_id);
    log::info(kTarget, "POST grant → backend", {{"url", url}});
    auto op = client_.send(post(*caller, url));
    auto response = co_await std::move(op);
    if (!response) {
        log::error(kTarget, "grant POST transport error", {{"error", response.error().text()}, {"url", url}});
        co_return response.error();
    }
    if (!response->is_success()) {
        const std::string body = body_text(*response);
        log::error(kTarget, "grant POST rejected by backend",
                   {{"status", http::status_display(response->status)}, {"body", body}, {"url", url}});
        co_return Error(status_text(response->status) + ": " + body);
    }
    auto grant = parse_grant_response(response->body);
    if (!grant) {
        log::error(kTarget, "grant response parse failed", {{"error", grant.error().text()}});
        co_return Error("error decoding response body: " + grant.error().text(), grant.error());
    }
    log::info(kTarget, "grant accepted by backend", {{"control_session_id", log::cut_id(grant->control_session_id)}});
    co_return std::move(grant).value();
}

// Success depends on the status alone. A refusal is logged with its body here, while a transport
// error is only returned, so the caller has to report it.
async::Task<Status> ConsentBackend::post_control_deny(std::optional<Caller> caller, std::string session_id,
                                                      std::string request_id) const {
    if (!caller) co_return Error(std::string(kMissingCaller));
    const std::string url = deny_url(session_id, request_id);
    auto op = client_.send(post(*caller, url));
    auto response = co_await std::move(op);
    if (!response) co_return response.error();
    if (!response->is_success()) {
        const std::string body = body_text(*response);
        log::error(kTarget, "deny POST rejected by backend",
                   {{"status", http::status_display(response->status)}, {"body", body}, {"url", url}});
        co_return Error(status_text(response->status) + ": " + body);
    }
    co_return Status();
}

// Logs no failure itself, and a refusal carries only the status, such as "status 409 Conflict",
// without the body.
async::Task<Status> ConsentBackend::post_control_revoke(std::optional<Caller> caller, std::string session_id,
                                                        std::string control_session_id) const {
    if (!caller) co_return Error(std::string(kMissingCaller));
    const std::string url = revoke_url(session_id, control_session_id);
    auto op = client_.send(post(*caller, url));
    auto response = co_await std::move(op);
    if (!response) co_return response.error();
    if (!response->is_success()) co_return Error(status_text(response->status));
    co_return Status();
}

}  // namespace tavrin::consent
