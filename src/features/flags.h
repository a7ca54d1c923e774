// The user's feature flag read from the platform's "/me": whether the school
// has code tasks (which gates the IDE plugin).
#pragma once

#include <array>
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include <atomic>

#include "lib/async/runtime.h"
#include "lib/http/client.h"
#include "lib/settings/platform_api.h"

namespace tavrin::features {

inline constexpr std::string_view kFeaturesTarget = "tavrin_desktop_lib::features";

// The signed-in user's flags; false at start, cleared by logout. Any thread.
class FeatureFlags {
public:
    bool code_tasks() const { return code_tasks_.load(); }
    void set_code_tasks(bool on) { code_tasks_.store(on); }

private:
    std::atomic<bool> code_tasks_{false};
};

// Waits after the first and the second failed attempt.
using RetryWaits = std::array<std::chrono::milliseconds, 2>;
inline constexpr RetryWaits kDefaultRetryWaits{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};

// True when "/user/features" is an array holding the string "CODE_TASKS".
bool features_hold_code_tasks(const nlohmann::json& me);

// Up to 3 attempts of GET "/me"; after the third failure the flag keeps its value.
async::Task<void> refresh_code_tasks_flag(FeatureFlags& flags, http::Client http, std::string access_token,
                                          const Tenant& tenant, RetryWaits waits = kDefaultRetryWaits);

}  // namespace tavrin::features
