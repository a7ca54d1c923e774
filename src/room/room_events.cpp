#include "room/room_events.h"

#include <variant>

#include "input/display_rect.h"
#include "input/input_event.h"
#include "lib/core/heap.h"
#include "lib/log/log.h"

namespace tavrin::room {

const std::string_view kPermissionHint =
    "Uczeń nie nadał aplikacji uprawnienia do sterowania klawiaturą i myszą, więc zdalne sterowanie nie zadziała. "
    "Uprawnienie nadaje się w ustawieniach systemu, w części o dostępności i prywatności.";

namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::room::events";

std::string describe(const livekit::RoomEvent& event) {
    struct Describe {
        std::string operator()(const livekit::Connected&) const { return "Connected"; }
        std::string operator()(const livekit::Reconnecting&) const { return "Reconnecting"; }
        std::string operator()(const livekit::Reconnected&) const { return "Reconnected"; }
        std::string operator()(const livekit::Disconnected& e) const {
            return "Disconnected { reason: " + std::string(livekit::to_string(e.reason)) + " }";
        }
        std::string operator()(const livekit::DataReceived& e) const {
            return "DataReceived { len: " + std::to_string(e.payload.size()) + " }";
        }
        std::string operator()(const livekit::LocalTrackPublished& e) const {
            return "LocalTrackPublished { sid: " + e.sid + " }";
        }
        std::string operator()(const livekit::LocalTrackUnpublished& e) const {
            return "LocalTrackUnpublished { sid: " + e.sid + " }";
        }
        std::string operator()(const livekit::LocalTrackRepublished& e) const {
            return "LocalTrackRepublished { previous_sid: " + e.previous_sid + ", sid: " + e.sid + " }";
        }
    };
    return std::visit(Describe{}, event);
}

async::Task<void> controller_revoke_task(std::shared_ptr<consent::ControlConsent> consent) {
    co_await consent->revoke_control("controller_revoked");
}

// Input passes only from a sender the library positively named as the
// controller. The library names no sender both for a participant the room
// never announced and for the media server itself, and delivers nothing of
// the raw packet that would tell the two apart: an unnamed sender is refused.
bool from_controller(const livekit::DataReceived& packet, std::string_view controller) {
    return !packet.participant_identity.empty() && packet.participant_identity == controller;
}

bool is_pointer(const input::InputEvent& event) {
    return std::holds_alternative<input::MouseMove>(event) || std::holds_alternative<input::MouseDown>(event) ||
           std::holds_alternative<input::MouseUp>(event);
}

std::pair<float, float> pointer_fractions(const input::InputEvent& event) {
    return std::visit(
        [](const auto& e) -> std::pair<float, float> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, input::MouseMove> || std::is_same_v<E, input::MouseDown> ||
                          std::is_same_v<E, input::MouseUp>) {
                return {e.x, e.y};
            } else {
                return {0.0f, 0.0f};
            }
        },
        event);
}

}  // namespace

class RoomEventLoop {
public:
    RoomEventLoop(std::shared_ptr<RoomManager> manager, std::string session_id, std::shared_ptr<livekit::Room> room,
                  std::uint64_t generation)
        : m_(std::move(manager)), session_id_(std::move(session_id)), room_(std::move(room)), generation_(generation) {}

    async::Task<void> run() {
        for (;;) {
            auto next = room_->next_event();
            std::optional<livekit::RoomEvent> event = co_await std::move(next);
            if (!event) break;
            if (std::holds_alternative<livekit::Connected>(*event)) {
                log::info(kTarget, "Room Connected event");
            } else if (std::holds_alternative<livekit::Reconnecting>(*event)) {
                log::info(kTarget, "Room reconnecting");
            } else if (std::holds_alternative<livekit::Reconnected>(*event)) {
                log::info(kTarget, "Room reconnected");
                co_await reconnect_check();
                // The connection before this one is gone, and with it every
                // encoder it held (a renewal after a share is made for that).
                release_free_heap();
            } else if (auto* disconnected = std::get_if<livekit::Disconnected>(&*event)) {
                co_await on_disconnected(*disconnected);
                break;
            } else if (auto* data = std::get_if<livekit::DataReceived>(&*event)) {
                co_await intake(*data);
            } else {
                log::trace(kTarget, "room event", {{"event", describe(*event)}});
            }
        }
        log::info(kTarget, "event loop ended");
    }

private:
    async::Task<void> reconnect_check() {
        if (m_->generation_.load() != generation_) {
            log::debug(kTarget, "Reconnected ze starego połączenia — pomijam republikację",
                       {{"generation", generation_}});
            co_return;
        }
        auto share = co_await m_->share_lock_.lock();
        std::string old_sid;
        {
            auto held = co_await m_->publication_.lock();
            if (!*held) co_return;
            old_sid = (*held)->track.sid;
        }
        auto room_guard = co_await m_->room_lock_.lock();
        std::shared_ptr<livekit::Room> room = m_->room_;
        if (!room) co_return;
        for (const auto& track : room->local_publications()) {
            if (track.sid == old_sid) {
                log::debug(kTarget, "reconnect: publikacja przetrwała — nie republikuję",
                           {{"sid", log::cut_id(old_sid)}});
                co_return;
            }
        }
        log::info(kTarget, "reconnect: publikacja nie przetrwała — republikuję ekran",
                  {{"stary_sid", log::cut_id(old_sid)}});
        co_await m_->abort_task(m_->pump_task_);
        std::optional<ScreenPublication> taken = co_await m_->take_publication();
        if (Status started = co_await m_->start_capturer(); !started) {
            log::warn(kTarget, "reconnect: capturer.start nieudany", {{"error", started.error().text()}});
        }
        taken.reset();
        co_await m_->unpublish_screen_tracks(room);
        if (Status published = co_await m_->publish_screen_track(room); published) {
            log::info(kTarget, "reconnect: ekran opublikowany ponownie");
        } else {
            log::error(kTarget, "reconnect: republikacja ekranu nieudana", {{"error", published.error().text()}});
            co_await m_->stop_capturer();
            co_await m_->send_share_failed(
                room, "republikacja po odzyskaniu połączenia nieudana: " + published.error().text());
        }
    }

    async::Task<void> on_disconnected(const livekit::Disconnected& event) {
        const std::uint64_t current = m_->generation_.load();
        if (current == generation_) {
            log::warn(kTarget, "Room disconnected — czyszczę stan, reconciler dołączy ponownie",
                      {{"reason", livekit::to_string(event.reason)}});
            co_await m_->leave_generation(generation_);
        } else {
            log::debug(kTarget, "Room disconnected — to polaczenie jest juz nieaktualne, nie sprzatam",
                       {{"session_id", log::cut_id(session_id_)}, {"generation", generation_}, {"current", current}});
        }
    }

    void reject(diag::RejectReason reason) { m_->deps_.stats->reject(reason); }

    async::Task<void> intake(const livekit::DataReceived& packet) {
        auto& stats = *m_->deps_.stats;
        auto& throttles = m_->throttles_;
        stats.received.fetch_add(1, std::memory_order_relaxed);

        const consent::ConsentState state = co_await m_->deps_.consent->current_state();
        const auto* active = std::get_if<consent::Active>(&state);
        if (!active) {
            reject(diag::RejectReason::ConsentInactive);
            if (auto held_back = throttles.consent_inactive.allow()) {
                log::warn(kTarget, "DataReceived while not Active — ignoring", {{"pominiete", *held_back}});
            }
            co_return;
        }
        if (!co_await m_->is_sharing()) {
            reject(diag::RejectReason::NotSharing);
            if (auto held_back = throttles.not_sharing.allow()) {
                log::warn(kTarget, "DataReceived, ale ekran nie jest publikowany — ignoruję",
                          {{"pominiete", *held_back}});
            }
            co_return;
        }
        if (!from_controller(packet, active->controller_user_id)) {
            reject(diag::RejectReason::NotController);
            if (auto held_back = throttles.not_controller.allow()) {
                log::warn(kTarget, "DataReceived from non-controller — ignoring",
                          {{"expected", log::cut_id(active->controller_user_id)},
                           {"got", log::cut_id(packet.participant_identity)},
                           {"pominiete", *held_back}});
            }
            co_return;
        }
        const std::string_view payload(reinterpret_cast<const char*>(packet.payload.data()), packet.payload.size());
        auto parsed = input::read_input_event(payload);
        if (!parsed.ok()) {
            reject(diag::RejectReason::InvalidMessage);
            log::warn(kTarget, "DataReceived: invalid InputEvent JSON",
                      {{"kategoria", input::category_name(parsed.error().category)},
                       {"kolumna", parsed.error().column},
                       {"len", packet.payload.size()}});
            co_return;
        }
        const input::InputEvent& event = parsed.value();
        if (std::holds_alternative<input::ConsentRevoke>(event)) {
            log::info(kTarget, "received consent_revoke from controller");
            async::spawn(controller_revoke_task(m_->deps_.consent));
        } else if (const auto* quality = std::get_if<input::Quality>(&event)) {
            const QualityLevel level = quality_from_text(quality->level);
            log::info(kTarget, "control: quality change requested", {{"lvl", level}});
            co_await m_->set_quality(level);
        } else {
            co_await pointer_and_key_intake(event);
        }
    }

    async::Task<void> pointer_and_key_intake(const input::InputEvent& event) {
        const capture::DisplayInfo display = m_->current_display();
        const input::DisplayRect rect{display.x, display.y, display.width, display.height};
        if (rect.width == 0 || rect.height == 0) {
            reject(diag::RejectReason::ScreenUnknown);
            if (auto held_back = m_->throttles_.screen_unknown.allow()) {
                log::warn(kTarget, "inject skipped — screen dims not yet known", {{"pominiete", *held_back}});
            }
            co_return;
        }
        if (is_pointer(event)) {
            const auto [fx, fy] = pointer_fractions(event);
            const input::Pixel pixel = input::map_to_screen(rect, fx, fy);
            m_->record_injection(pixel.x, pixel.y);
        }
        bool permission_missing = false;
        {
            auto input = co_await m_->deps_.input->lock();
            if (*input) {
                (void)(*input)->inject(event, rect);
                permission_missing = (*input)->permission_missing();
            }
        }
        // Once per publication: the next publish clears the flag.
        if (permission_missing && !m_->permission_hint_sent_.exchange(true)) {
            auto room_guard = co_await m_->room_lock_.lock();
            if (m_->room_) co_await m_->send_share_failed(m_->room_, std::string(kPermissionHint));
        }
    }

    std::shared_ptr<RoomManager> m_;
    std::string session_id_;
    std::shared_ptr<livekit::Room> room_;
    std::uint64_t generation_;
};

async::Task<void> room_event_loop(std::shared_ptr<RoomManager> manager, std::string session_id,
                                  std::shared_ptr<livekit::Room> room, std::uint64_t generation) {
    RoomEventLoop loop(std::move(manager), std::move(session_id), std::move(room), generation);
    co_await loop.run();
}

}  // namespace tavrin::room
