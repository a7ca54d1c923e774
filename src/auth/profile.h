// Who the signed-in student is (the identity provider's user info), their
// school's subdomain, and the feature flag read after every profile fetch.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_service.h"
#include "lib/core/result.h"

namespace tavrin::auth {

struct TenantMembership {
    std::string sub;  // the tenant's subdomain
    std::string tid;  // the tenant's id
};

struct UserInfo {
    std::string sub;
    std::optional<std::string> email, name, tenant_id, preferred_username;
    std::vector<std::string> roles;
    std::vector<TenantMembership> memberships;
};

struct CurrentUser {
    std::string id;
    std::string name;
    std::string email;
    std::string tenant_id;
    std::vector<std::string> roles;
    std::string preferred_username;
    std::optional<std::string> subdomain;

    bool operator==(const CurrentUser&) const = default;
};

Result<UserInfo> decode_user_info(std::string_view body);
// The record without the subdomain; `choose_subdomain` fills that.
CurrentUser current_user_from(const UserInfo& info);
std::optional<std::string> choose_subdomain(const std::string& tenant_id,
                                            const std::vector<TenantMembership>& memberships);

// User info with the given token; caches the subdomain as the tenant and
// refreshes the feature flag.
async::Task<Result<CurrentUser>> fetch_user_profile(AuthService& auth, std::string access_token);
// get_access_token, then fetch_user_profile.
async::Task<Result<CurrentUser>> current_user(AuthService& auth);

}  // namespace tavrin::auth
