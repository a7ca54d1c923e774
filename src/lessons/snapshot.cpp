/*
 * Reconciles the platform's list of active lessons with the push client's cache, finding its
 * services through the app's state. The fetch yields either a parsed list or the result to return
 * early; with a list, the cache is updated, misses are counted and events are sent once the cache
 * lock is released. A lesson ends after two lists in a row without it, a count that lasts between
 * runs in one process-wide map. The poll loop repeats this and lengthens its wait after failures.
 * A pushed lesson skips the list and is turned directly into a join request.
 */
#include "lessons/snapshot.h"

#include <map>
#include <set>
#include <vector>

#include "auth/auth_service.h"
#include "push/client.h"
#include "lessons/cache.h"
#include "push/slot.h"
#include "app/states.h"
#include "lib/http/client.h"
#include "lib/json/strict.h"
#include "lib/log/log.h"
#include "lib/settings/settings.h"

namespace tavrin::app {
namespace {

using lessons::ActiveDesktopSessionDto;

// Lesson id -> reconciliations in a row that did not list it.
async::AsyncLocked<std::map<std::string, std::uint8_t>>& snapshot_miss_counters() {
    // Created on the first call and shared by every run, whichever app is passed in; without that
    // lifetime no count could reach 2.
    static async::AsyncLocked<std::map<std::string, std::uint8_t>> counters;
    return counters;
}

Result<ActiveDesktopSessionDto> read_session(const nlohmann::json& value) {
    if (!value.is_object()) return Error("session: expected an object");
    // A missing member and one of the wrong type give different errors; null is present but not a
    // string, so it is a type error.
    auto text = [&](const char* name) -> Result<std::string> {
        auto it = value.find(name);
        if (it == value.end()) return Error(std::string("missing field `") + name + "`");
        if (!it->is_string()) return Error(std::string("invalid type for `") + name + "`: expected a string");
        return it->get<std::string>();
    };
    ActiveDesktopSessionDto r;
    auto id = text("sessionId");
    if (!id) return id.error();
    auto uuid = Uuid::parse(*id);
    if (!uuid) return Error("sessionId: not a UUID");
    r.sessionId = uuid->to_string();
    for (auto [name, field] : {std::pair{"lessonName", &r.lessonName}, {"roomName", &r.roomName},
                               {"livekitUrl", &r.livekitUrl}, {"livekitToken", &r.livekitToken},
                               {"participantIdentity", &r.participantIdentity}}) {
        auto v = text(name);
        if (!v) return v.error();
        *field = std::move(*v);
    }
    auto exp = value.find("livekitExp");
    if (exp == value.end()) return Error("missing field `livekitExp`");
    // nlohmann reports unsigned values as integers too, so this test has to come first; otherwise
    // a value above the signed range would skip the range check.
    if (exp->is_number_unsigned()) {
        // The largest accepted value is 9223372036854775807; one more is refused instead of
        // turning negative in the cast.
        if (exp->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Error("invalid value for `livekitExp`: out of range");
        r.livekitExp = static_cast<std::int64_t>(exp->get<std::uint64_t>());
    } else if (exp->is_number_integer()) {
        r.livekitExp = exp->get<std::int64_t>();
    } else {
        return Error("invalid type for `livekitExp`: expected an i64");
    }
    return r;
}

Result<std::vector<ActiveDesktopSessionDto>> read_session_list(std::string_view body) {
    auto doc = json::parse_strict(body);
    if (!doc) return doc.error();
    if (!doc->is_array()) return Error("expected an array of sessions");
    std::vector<ActiveDesktopSessionDto> out;
    for (const auto& element : *doc) {
        auto r = read_session(element);
        // Rejecting the whole list on one bad record keeps its lesson from looking absent and
        // gaining a miss.
        if (!r) return r.error();
        out.push_back(std::move(*r));
    }
    return out;
}

// Steps every cached lesson's miss counter; returns the lessons that missed
// two lists in a row (their counters are gone).
std::vector<std::string> count_misses(const std::vector<ActiveDesktopSessionDto>& list,
                                      const lessons::SessionMap& cache, std::map<std::string, std::uint8_t>& counters) {
    std::set<std::string> listed;
    for (const auto& record : list) listed.insert(record.sessionId);
    std::vector<std::string> ended;
    for (const auto& entry : cache) {
        const std::string& id = entry.first;
        if (listed.count(id)) {
            counters.erase(id);
            continue;
        }
        // For a lesson without a counter, the first absence gives 1 and a log line, the next gives
        // 2 and ends it; a listing between them erases the 1.
        auto& n = counters[id];
        if (n < 255) ++n;
        if (n >= 2) {
            counters.erase(id);
            ended.push_back(id);
        } else {
            log::info(log::kLib, "snapshot: brak sesji na liscie — czekam na potwierdzenie", {{"session_id", id}});
        }
    }
    // Counters without a cached lesson are removed, or a lesson cached again later could end after
    // a single absence.
    std::erase_if(counters, [&](const auto& e) { return !cache.count(e.first); });
    return ended;
}

}  // namespace

namespace {

// Steps up to the parsed list. Outcome: the list, or the reconciliation's
// result when it ends early.
struct Fetched {
    std::optional<std::vector<ActiveDesktopSessionDto>> list;
    bool result = true;
};

async::Task<Fetched> fetch_active_list(shell::App& app) {
    auto auth = app.state<auth::AuthService>();
    auto ids = app.state<DeviceIdState>();
    auto slot = app.state<push::CoordinatorSlot>();
    // With any of these states absent there is nothing to reconcile, which counts as success and
    // keeps the poll at its normal wait.
    if (!auth || !ids || !slot) co_return Fetched{};
    {
        auto st = co_await auth->state.lock();
        if (!st->tokens) co_return Fetched{};
    }
    auto token_op = auth->get_access_token();
    auto token = co_await std::move(token_op);
    if (!token) {
        log::warn(log::kLib, "snapshot: get_access_token failed", {{"e", token.error().chain()}});
        co_return Fetched{std::nullopt, false};
    }
    std::optional<Uuid> device;
    {
        auto id = co_await ids->id.lock();
        device = *id;
    }
    if (!device) {
        log::debug(log::kLib, "snapshot: no device_id yet");
        co_return Fetched{};
    }
    http::Request req;
    req.method = "GET";
    req.url = backend_api_url("/lessons/active-for-desktop");
    apply_client_headers(req, *token);
    req.headers.emplace_back("X-Tavrin-Device-Id", device->to_string());
    http::Client client_http = http::http_client_with_timeouts();
    auto send_op = client_http.send(std::move(req));
    auto resp = co_await std::move(send_op);
    if (!resp) {
        log::warn(log::kLib, "snapshot: request failed", {{"e", resp.error().chain()}});
        co_return Fetched{std::nullopt, false};
    }
    if (!resp->is_success()) {
        log::warn(log::kLib, "snapshot: non-2xx", {{"status", resp->status}});
        co_return Fetched{std::nullopt, false};
    }
    auto list = read_session_list(resp->body);
    if (!list) {
        log::warn(log::kLib, "snapshot: parse failed", {{"e", list.error().chain()}});
        co_return Fetched{std::nullopt, false};
    }

    co_return Fetched{std::move(*list), true};
}

}  // namespace

async::Task<bool> snapshot_reconcile(shell::App& app) {
    auto fetch = fetch_active_list(app);
    Fetched fetched = co_await std::move(fetch);
    if (!fetched.list) co_return fetched.result;
    auto slot = app.state<push::CoordinatorSlot>();
    const auto* list = &*fetched.list;
    // This guard lives to the end of the coroutine, so the client slot stays locked while the
    // events go out.
    auto held = co_await slot->client.lock();
    if (!*held) {
        log::debug(log::kLib, "snapshot: coordinator not started");
        co_return true;
    }
    auto client = *held;
    std::optional<ActiveDesktopSessionDto> candidate;
    std::vector<std::string> ended;
    std::size_t count = 0;
    {
        auto cache = co_await client->sessions->lock();
        // Known lessons are overwritten too, so a new URL or token from the list replaces the
        // cached one.
        for (const auto& record : *list) (void)lessons::session_cache_insert(*cache, record.sessionId, record);
        if (!list->empty()) candidate = list->front();
        {
            auto counters = co_await snapshot_miss_counters().lock();
            ended = count_misses(*list, *cache, *counters);
        }
        // Done after the count, since count_misses iterates over the same cache.
        for (const auto& id : ended) (void)lessons::session_cache_remove(*cache, id);
        count = cache->size();
    }
    log::debug(log::kLib, "snapshot: applied",
               {{"count", count}, {"ensured", candidate ? 1 : 0}, {"ended", ended.size()}});
    if (candidate) {
        if (auto st = lessons::emit_join_requested(app, *candidate); !st) {
            log::warn(log::kLib, "auto-join from snapshot failed",
                      {{"error", st.error().chain()}, {"session_id", candidate->sessionId}});
        } else {
            log::debug(log::kLib, "snapshot: pilnuję obecności w pokoju", {{"session_id", candidate->sessionId}});
        }
    }
    for (const auto& id : ended) {
        (void)lessons::emit_session_ended(app, id);
        app.emit("desktop:leave_session_requested", id);
        log::info(log::kLib, "snapshot reconcile: session ended", {{"session_id", id}});
    }
    co_return true;
}

std::chrono::milliseconds next_poll_wait(std::chrono::milliseconds previous, bool ok, const PollWaits& waits) {
    if (ok) return waits.normal;
    // With normal at 60 s and max at 300 s, failures in a row give 120, 240, 300 and 300 s.
    return std::min(previous * 2, waits.max);
}

async::Task<void> active_lesson_poll_loop(shell::App& app, PollWaits waits) {
    auto wait = waits.normal;
    for (;;) {
        // The first run comes before any sleep, and each wait starts only when the run has
        // finished, so runs of this loop do not overlap.
        auto op = snapshot_reconcile(app);
        const bool ok = co_await std::move(op);
        wait = next_poll_wait(wait, ok, waits);
        co_await async::sleep_for(wait);
    }
}

void auto_join_on_session_active(shell::App& app, const shell::json& payload) {
    shell::json request = payload;
    // A payload that is not an object is dropped here without an event.
    if (!request.is_object()) return;
    // read_join_request turns exactly this text into its if_free flag, and a policy already in the
    // payload is replaced.
    request["joinPolicy"] = "if_free";
    app.emit("desktop:join_session_requested", request);
}

}  // namespace tavrin::app
