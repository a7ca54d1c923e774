// The lessons active for this device, kept in step with the platform: its
// list "/lessons/active-for-desktop" reconciled with the push client's lesson
// cache (a cached lesson missing from two lists in a row has ended), the poll
// that runs the reconciliation, and the join and leave requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/auth_service.h"
#include "lessons/record.h"
#include "lib/async/mutex.h"
#include "lib/async/runtime.h"
#include "lib/core/result.h"
#include "push/device_id.h"
#include "push/coordinator_slot.h"
#include "shell/event_sink.h"

namespace tavrin::lessons {

// Payload: the lesson id as a JSON string.
inline constexpr const char* kLeaveSessionRequestedEvent = "desktop:leave_session_requested";
shell::json leave_request_payload(const std::string& lesson_id);
// The lesson to leave; none for any other payload (leave whatever room).
std::optional<std::string> read_leave_request(const shell::json& payload);

struct PollWaits {
    std::chrono::milliseconds normal{60'000};
    std::chrono::milliseconds max{300'000};
};
// The next wait after a reconciliation: `normal` after success, doubled up
// to `max` after a failure.
std::chrono::milliseconds next_poll_wait(std::chrono::milliseconds previous, bool ok, const PollWaits& waits);

class ActiveLessons {
public:
    // `events` must outlive this object.
    ActiveLessons(shell::EventSink& events, std::shared_ptr<auth::AuthService> auth,
                  std::shared_ptr<push::DeviceIdState> device_ids, std::shared_ptr<push::CoordinatorSlot> push);

    // One reconciliation; false only when the token, the request, the status
    // or the body failed.
    async::Task<bool> reconcile();
    // Runs reconcile at once and then forever.
    async::Task<void> poll_forever(PollWaits waits = {});

    // The cached lessons after one reconciliation; empty while the push
    // channel has not started.
    async::Task<std::vector<ActiveDesktopSessionDto>> listed();
    // "desktop:join_session_requested" for a cached lesson; an error when the
    // push channel has not started or the lesson is not cached.
    async::Task<Status> request_join(std::string lesson_id);
    // "desktop:leave_session_requested" for the lesson.
    void request_leave(const std::string& lesson_id);
    // A pushed lesson became active: ask to join it unless another lesson's room is joined.
    void on_session_active(const shell::json& payload);

private:
    struct Fetched;
    async::Task<Fetched> fetch_active_list();

    shell::EventSink& events_;
    const std::shared_ptr<auth::AuthService> auth_;
    const std::shared_ptr<push::DeviceIdState> device_ids_;
    const std::shared_ptr<push::CoordinatorSlot> push_;
    // Lesson id -> reconciliations in a row that did not list it.
    async::AsyncLocked<std::map<std::string, std::uint8_t>> misses_;
};

}  // namespace tavrin::lessons
