#include "lessons/active_lessons.h"

#include <optional>
#include <set>

#include "lessons/cache.h"
#include "lib/http/client.h"
#include "lib/log/log.h"
#include "lib/settings/platform_api.h"
#include "push/client.h"

namespace tavrin::lessons {
namespace {

// Steps every cached lesson's miss counter; returns the lessons that missed
// two lists in a row (their counters are gone).
std::vector<std::string> count_misses(const std::vector<ActiveDesktopSessionDto>& list,
                                      const SessionMap& cache, std::map<std::string, std::uint8_t>& counters) {
    std::set<std::string> listed;
    for (const auto& record : list) listed.insert(record.sessionId);
    std::vector<std::string> ended;
    for (const auto& entry : cache) {
        const std::string& id = entry.first;
        if (listed.count(id)) {
            counters.erase(id);
            continue;
        }
        auto& n = counters[id];
        if (n < 255) ++n;
        if (n >= 2) {
            counters.erase(id);
            ended.push_back(id);
        } else {
            log::info(log::kLib, "snapshot: brak sesji na liscie — czekam na potwierdzenie",
                      {{"session_id", log::cut_id(id)}});
        }
    }
    std::erase_if(counters, [&](const auto& e) { return !cache.count(e.first); });
    return ended;
}

}  // namespace

// Steps up to the parsed list. Outcome: the list, or the reconciliation's
// result when it ends early.
struct ActiveLessons::Fetched {
    std::optional<std::vector<ActiveDesktopSessionDto>> list;
    // Read only when list is empty: true means there was nothing to do, false makes the poll back
    // off.
    bool result = true;
};

ActiveLessons::ActiveLessons(shell::EventSink& events, std::shared_ptr<auth::AuthService> auth,
                             std::shared_ptr<push::DeviceIdState> device_ids,
                             std::shared_ptr<push::CoordinatorSlot> push)
    : events_(events), auth_(std::move(auth)), device_ids_(std::move(device_ids)), push_(std::move(push)) {}

async::Task<ActiveLessons::Fetched> ActiveLessons::fetch_active_list() {
    const auto& auth = auth_;
    const auto& ids = device_ids_;
    auto signed_in = auth->has_session();
    if (!co_await std::move(signed_in)) co_return Fetched{};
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
    apply_client_headers(req, *token, auth->tenant());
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

async::Task<bool> ActiveLessons::reconcile() {
    auto fetch = fetch_active_list();
    Fetched fetched = co_await std::move(fetch);
    if (!fetched.list) co_return fetched.result;
    const auto* list = &*fetched.list;
    auto held = co_await push_->client.lock();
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
        for (const auto& record : *list) (void)session_cache_insert(*cache, record.sessionId, record);
        if (!list->empty()) candidate = list->front();
        {
            auto counters = co_await misses_.lock();
            ended = count_misses(*list, *cache, *counters);
        }
        for (const auto& id : ended) (void)session_cache_remove(*cache, id);
        count = cache->size();
    }
    log::debug(log::kLib, "snapshot: applied",
               {{"count", count}, {"ensured", candidate ? 1 : 0}, {"ended", ended.size()}});
    if (candidate) {
        if (auto st = emit_join_requested(events_, *candidate); !st) {
            log::warn(log::kLib, "auto-join from snapshot failed",
                      {{"error", st.error().chain()}, {"session_id", log::cut_id(candidate->sessionId)}});
        } else {
            log::debug(log::kLib, "snapshot: pilnuję obecności w pokoju",
                       {{"session_id", log::cut_id(candidate->sessionId)}});
        }
    }
    for (const auto& id : ended) {
        (void)emit_session_ended(events_, id);
        events_.emit(kLeaveSessionRequestedEvent, leave_request_payload(id));
        log::info(log::kLib, "snapshot reconcile: session ended", {{"session_id", log::cut_id(id)}});
    }
    co_return true;
}

shell::json leave_request_payload(const std::string& lesson_id) { return shell::json(lesson_id); }

std::optional<std::string> read_leave_request(const shell::json& payload) {
    if (!payload.is_string()) return std::nullopt;
    return payload.get<std::string>();
}

std::chrono::milliseconds next_poll_wait(std::chrono::milliseconds previous, bool ok, const PollWaits& waits) {
    if (ok) return waits.normal;
    // With the default waits, failures in a row give 120 s, 240 s, then 300 s because 480 s is
    // capped; one success returns to 60 s.
    return std::min(previous * 2, waits.max);
}

async::Task<void> ActiveLessons::poll_forever(PollWaits waits) {
    auto wait = waits.normal;
    for (;;) {
        auto op = reconcile();
        const bool ok = co_await std::move(op);
        wait = next_poll_wait(wait, ok, waits);
        co_await async::sleep_for(wait);
    }
}

async::Task<std::vector<ActiveDesktopSessionDto>> ActiveLessons::listed() {
    // Finished before the locks below are taken, since reconcile takes the same ones. Its result
    // is ignored: after a failed fetch the cache is returned as it stands.
    auto op = reconcile();
    (void)co_await std::move(op);
    std::vector<ActiveDesktopSessionDto> out;
    auto held = co_await push_->client.lock();
    if (!*held) co_return out;
    auto cache = co_await (*held)->sessions->lock();
    for (const auto& [id, record] : *cache) out.push_back(record);
    co_return out;
}

async::Task<Status> ActiveLessons::request_join(std::string lesson_id) {
    std::optional<ActiveDesktopSessionDto> record;
    {
        auto held = co_await push_->client.lock();
        if (!*held) co_return Error("coordinator not started");
        auto cache = co_await (*held)->sessions->lock();
        auto it = cache->find(lesson_id);
        if (it == cache->end()) co_return Error("session " + lesson_id + " not found in cache");
        // Copied so that both locks are released before the event is emitted.
        record = it->second;
    }
    if (auto st = emit_join_requested(events_, *record); !st) co_return context("emit: ", st.error());
    co_return Status{};
}

void ActiveLessons::request_leave(const std::string& lesson_id) {
    events_.emit(kLeaveSessionRequestedEvent, leave_request_payload(lesson_id));
}

void ActiveLessons::on_session_active(const shell::json& payload) {
    // A payload that is not an object goes on unchanged: the join request's
    // reader rejects it with its own warning.
    shell::json request = payload;
    if (request.is_object()) request["joinPolicy"] = "if_free";
    events_.emit(kJoinSessionRequestedEvent, request);
    log::info(log::kLib, "auto-join triggered by session_active push");
}

}  // namespace tavrin::lessons
