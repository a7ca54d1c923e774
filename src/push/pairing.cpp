/*
 * Obtains the id under which this computer is known to the backend. `pair_desktop_device` returns
 * the stored id at once if it is already paired; otherwise it proposes an id, posts it with an
 * access token and takes over the id in the answer. A refused id is replaced by a fresh one for
 * one more try. The result is first saved in the auth store, then written to the shared
 * `DeviceIdState`, and the paired flag comes last.
 */
#include "push/pairing.h"

#include "auth/keychain.h"
#include "lib/core/utf8.h"
#include "lib/http/client.h"
#include "lib/http/insecure.h"
#include "lib/json/reader.h"
#include "lib/json/strict.h"
#include "lib/json/writer.h"
#include "lib/log/log.h"
#include "lib/settings/platform_api.h"
#include "lib/core/text.h"

namespace tavrin::push {
namespace {

// One try with the first candidate and one with a new id after a 403.
constexpr int kMaxAttempts = 2;

// The user id and the platform are checked but not returned: an answer that lacks them, or whose
// user id is no UUID, is rejected as a whole.
Result<Uuid> read_desktop_device(std::string_view body) {
    auto doc = json::parse_strict(body);
    if (!doc) return doc.error();
    json::ObjectReader r(*doc, "DesktopDevice");
    auto id = r.string("id");
    if (!id) return id.error();
    auto user = r.string("userId");
    if (!user) return user.error();
    if (auto platform = r.string("platform"); !platform) return platform.error();
    auto parsed = Uuid::parse(*id);
    if (!parsed) return parsed.error();
    if (auto u = Uuid::parse(*user); !u) return u.error();
    return *parsed;
}

}  // namespace

std::string pairing_request_body(const PairingEnv& env, const std::string& name) {
    nlohmann::ordered_json body;
    body["platform"] = env.platform;
    body["appVersion"] = std::string(app_version());
    body["name"] = name;
    return json::write_ordered(body);
}

async::Task<Result<Uuid>> pair_desktop_device(DeviceIdState& ids, std::shared_ptr<auth::AuthService> auth,
                                              PairingEnv env) {
    std::optional<Uuid> stored;
    {
        auto id = co_await ids.id.lock();
        stored = *id;
    }
    // A stored id alone is not enough; until `paired` is set it is sent to the backend again as
    // the candidate.
    if (stored && ids.paired.load()) co_return *stored;

    auto token = co_await auth->get_access_token();
    if (!token) co_return Error("access token unavailable: " + token.error().text(), token.error());
    http::Client http = http::http_client_with_timeouts();

    Uuid candidate = stored ? *stored : Uuid::new_v4();
    std::optional<Uuid> adopted;
    for (int attempt = 1; attempt <= kMaxAttempts && !adopted; ++attempt) {
        const std::string name = env.device_name();
        http::Request req;
        req.method = "POST";
        req.url = backend_api_url("/desktop-devices");
        http::warn_if_insecure(req.url);
        req.headers = {{"X-Tavrin-Device-Id", candidate.to_string()}, {"Content-Type", "application/json"}};
        apply_client_headers(req, *token, auth->tenant());
        req.body = pairing_request_body(env, name);
        auto op = http.send(std::move(req));
        auto resp = co_await std::move(op);
        if (!resp) {
            co_return Error("device pairing failed: pairDesktopDevice request failed", resp.error());
        }
        if (resp->status == 200 || resp->status == 201) {
            auto device = read_desktop_device(resp->body);
            if (!device) co_return Error("device pairing failed: pairDesktopDevice response", device.error());
            adopted = *device;
        } else if (resp->status == 403) {
            // With the limit of 2, a 403 on attempt 1 swaps the candidate and loops, and a 403 on
            // attempt 2 ends here. Other failures return without a second try.
            if (attempt == kMaxAttempts) co_return Error("device pairing refused (device_not_paired)");
            log::warn(log::kLib, "device id belongs to another account, pairing a new one",
                      {{"device", candidate.to_string()}});
            candidate = Uuid::new_v4();
        } else {
            co_return Error("device pairing failed: pairDesktopDevice returned " + std::to_string(resp->status) +
                            ": " + truncate_with_ellipsis(utf8_lossy(resp->body), 256));
        }
    }

    // `adopted` is set here, since every other way out of the loop returns. Saving comes before
    // the shared state changes, so a failed save leaves the old id and flag, and the next call
    // pairs again.
    if (auto saved = auth::save_device_id(auth->store(), adopted->to_string()); !saved) {
        co_return Error("save device_id failed: " + saved.error().text(), saved.error());
    }
    {
        auto id = co_await ids.id.lock();
        *id = *adopted;
    }
    ids.paired.store(true);
    co_return *adopted;
}

}  // namespace tavrin::push
