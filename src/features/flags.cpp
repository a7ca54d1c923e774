/*
 * Asks the platform whether the user has code tasks and stores the answer in the shared flag. A
 * failed send, a non-success status or a body that does not parse leads to another attempt; the
 * first answer that parses is final, and one without the feature turns the flag off.
 */
#include "features/flags.h"

#include "lib/json/strict.h"
#include "lib/log/log.h"
#include "lib/settings/platform_api.h"

namespace tavrin::features {

bool features_hold_code_tasks(const nlohmann::json& me) {
    // The JSON Pointer "/user/features", walked by hand so no shape of the
    // answer can throw.
    if (!me.is_object()) return false;
    auto user = me.find("user");
    if (user == me.end() || !user->is_object()) return false;
    auto found = user->find("features");
    if (found == user->end() || !found->is_array()) return false;
    const auto& list = *found;
    for (const auto& item : list)
        if (item.is_string() && item.get_ref<const std::string&>() == "CODE_TASKS") return true;
    return false;
}

// `flags` and `tenant` are references used across awaits, so both must outlive the task.
async::Task<void> refresh_code_tasks_flag(FeatureFlags& flags, http::Client http, std::string access_token,
                                          const Tenant& tenant, RetryWaits waits) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The first attempt goes at once; the next two wait waits[0] and waits[1], by default 500
        // and 1000 ms.
        if (attempt > 0) co_await async::sleep_for(waits[attempt - 1]);
        http::Request req;
        req.url = backend_api_url("/me");
        apply_client_headers(req, access_token, tenant);
        auto op = http.send(std::move(req));
        auto resp = co_await std::move(op);
        if (!resp || !resp->is_success()) continue;
        auto doc = json::parse_strict(resp->body);
        if (!doc) continue;
        flags.set_code_tasks(features_hold_code_tasks(*doc));
        co_return;
    }
    log::warn(kFeaturesTarget, "features: /me unavailable, keeping the last known flag");
}

}  // namespace tavrin::features
