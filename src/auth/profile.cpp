/*
 * Fetches the provider's user info, decodes it and turns it into the CurrentUser that the
 * application works with. fetch_user_profile chains decode_user_info, current_user_from and
 * choose_subdomain, then updates the tenant and the feature flag held by the auth service.
 * Decoding comes first, so a failed request or a malformed body leaves both untouched.
 * current_user is the entry point for an existing session, while sign-in passes its new token
 * straight to fetch_user_profile.
 */
#include "auth/profile.h"

#include "features/flags.h"
#include "lib/json/reader.h"
#include "lib/json/strict.h"
#include "lib/log/log.h"
#include "lib/settings/platform_api.h"

namespace tavrin::auth {

// Only "sub" is required at the top level. A member of the wrong type fails the whole decode
// instead of being skipped.
Result<UserInfo> decode_user_info(std::string_view body) {
    auto doc = json::parse_strict(body);
    if (!doc) return doc.error();
    json::ObjectReader r(*doc, "userinfo");
    if (auto st = r.check(); !st) return st.error();
    UserInfo out;
    auto sub = r.string("sub");
    if (!sub) return sub.error();
    out.sub = std::move(*sub);
    // Each pair holds a pointer into `out`, so one loop body decodes four optional members into
    // their own fields.
    for (auto [name, slot] : {std::pair{"email", &out.email}, std::pair{"name", &out.name},
                              std::pair{"tenant_id", &out.tenant_id},
                              std::pair{"preferred_username", &out.preferred_username}}) {
        auto v = r.optional<std::string>(name);
        if (!v) return v.error();
        *slot = std::move(*v);
    }
    // A missing or null "realm_access", or one without "roles", leaves the roles empty; the null
    // test must come before r.object, which expects an object.
    if (r.has("realm_access") && !doc->at("realm_access").is_null()) {
        auto realm = r.object("realm_access");
        if (!realm) return realm.error();
        auto roles = realm->optional<std::vector<std::string>>("roles");
        if (!roles) return roles.error();
        out.roles = roles->value_or(std::vector<std::string>{});
    }
    if (doc->contains("tenant_memberships")) {  // absent means none; null does not decode
        const auto& list = doc->at("tenant_memberships");
        if (!list.is_array()) return Error("member `tenant_memberships`: expected array");
        for (const auto& item : list) {
            // Both members are required, so one incomplete membership rejects the whole user info.
            json::ObjectReader m(item, "member `tenant_memberships` item");
            auto msub = m.string("sub");
            if (!msub) return msub.error();
            auto tid = m.string("tid");
            if (!tid) return tid.error();
            out.memberships.push_back({std::move(*msub), std::move(*tid)});
        }
    }
    return out;
}

CurrentUser current_user_from(const UserInfo& info) {
    CurrentUser u;
    u.id = info.sub;
    // The name falls back to preferred_username, then to sub: with no name and preferred_username
    // "u1" it becomes "u1". value_or replaces only absent values, so a name sent as "" stays
    // empty.
    u.name = info.name.value_or(info.preferred_username.value_or(info.sub));
    u.email = info.email.value_or("");
    u.tenant_id = info.tenant_id.value_or("");
    u.roles = info.roles;
    u.preferred_username = info.preferred_username.value_or(info.sub);
    return u;
}

// A membership matching tenant_id wins, the first one if several match; otherwise a sole
// membership is taken. With {sub a, tid t1} and {sub b, tid t2}, "t2" gives "b" and "t9" gives
// none, but with the first membership alone "t9" gives "a".
std::optional<std::string> choose_subdomain(const std::string& tenant_id,
                                            const std::vector<TenantMembership>& memberships) {
    const TenantMembership* chosen = nullptr;
    if (!memberships.empty() && !tenant_id.empty()) {
        for (const auto& m : memberships)
            if (m.tid == tenant_id) {
                chosen = &m;
                break;
            }
    }
    if (!chosen && memberships.size() == 1) chosen = &memberships.front();
    // An empty subdomain counts as none, so a returned value is never empty.
    if (!chosen || chosen->sub.empty()) return std::nullopt;
    return chosen->sub;
}

async::Task<Result<CurrentUser>> fetch_user_profile(AuthService& auth, std::string access_token) {
    http::Request req;
    req.url = auth.settings().endpoint("/userinfo");
    req.headers = {{"Authorization", "Bearer " + access_token}};
    auto op = auth.http().send(std::move(req));
    auto resp = co_await std::move(op);
    if (!resp) co_return Error("userinfo request failed", resp.error());
    if (!resp->is_success()) co_return Error("userinfo returned status " + canonical_status_line(resp->status));
    auto info = decode_user_info(resp->body);
    if (!info) co_return Error("failed to parse userinfo", info.error());

    CurrentUser user = current_user_from(*info);
    user.subdomain = choose_subdomain(user.tenant_id, info->memberships);
    // Set even when no subdomain was chosen, so an earlier user's tenant is not carried over. It
    // precedes the flag refresh, which is given this tenant.
    auth.tenant().set(user.subdomain);

    auto flag = features::refresh_code_tasks_flag(auth.feature_flags(), auth.http(), access_token, auth.tenant(),
                                                 auth.flag_retry_waits);
    // The result is not examined, so the flag refresh cannot turn a fetched profile into an error;
    // the profile is returned only after it has finished.
    co_await std::move(flag);

    if (!user.subdomain) {
        log::warn(kAuthTarget, "userinfo bez subdomeny - akcje otworza ekran wyboru tenanta",
                  {{"memberships", info->memberships.size()}});
    }
    co_return user;
}

async::Task<Result<CurrentUser>> current_user(AuthService& auth) {
    auto token = co_await auth.get_access_token();
    if (!token) co_return token.error();
    auto op = fetch_user_profile(auth, std::move(*token));
    co_return co_await std::move(op);
}

}  // namespace tavrin::auth
