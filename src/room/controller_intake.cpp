#include "room/controller_intake.h"

#include <type_traits>
#include <variant>

#include "input/display_rect.h"
#include "input/input_event.h"
#include "lib/log/log.h"

namespace tavrin::room {

const std::string_view kPermissionHint =
    "Uczeń nie nadał aplikacji uprawnienia do sterowania klawiaturą i myszą, więc zdalne sterowanie nie zadziała. "
    "Uprawnienie nadaje się w ustawieniach systemu, w części o dostępności i prywatności.";

namespace {

// The intake's lines are the room event loop's: it runs inside that loop.
constexpr std::string_view kTarget = "tavrin_desktop_lib::room::events";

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

void ControllerIntake::reject(diag::RejectReason reason) { deps_.stats->reject(reason); }

async::Task<void> ControllerIntake::take(const livekit::DataReceived& packet) {
    deps_.stats->received.fetch_add(1, std::memory_order_relaxed);

    const consent::ConsentState state = co_await deps_.consent->current_state();
    const auto* active = std::get_if<consent::Active>(&state);
    if (!active) {
        reject(diag::RejectReason::ConsentInactive);
        if (auto held_back = throttles_.consent_inactive.allow()) {
            log::warn(kTarget, "DataReceived while not Active — ignoring", {{"pominiete", *held_back}});
        }
        co_return;
    }
    if (!co_await deps_.is_sharing()) {
        reject(diag::RejectReason::NotSharing);
        if (auto held_back = throttles_.not_sharing.allow()) {
            log::warn(kTarget, "DataReceived, ale ekran nie jest publikowany — ignoruję",
                      {{"pominiete", *held_back}});
        }
        co_return;
    }
    if (!from_controller(packet, active->controller_user_id)) {
        reject(diag::RejectReason::NotController);
        if (auto held_back = throttles_.not_controller.allow()) {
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
        async::spawn(controller_revoke_task(deps_.consent));
    } else if (const auto* quality = std::get_if<input::Quality>(&event)) {
        const QualityLevel level = quality_from_text(quality->level);
        log::info(kTarget, "control: quality change requested", {{"lvl", level}});
        co_await deps_.set_quality(level);
    } else {
        co_await pointer_and_key(event);
    }
}

async::Task<void> ControllerIntake::pointer_and_key(const input::InputEvent& event) {
    const DisplayRect rect = capture::display_rect(deps_.current_display());
    if (rect.width == 0 || rect.height == 0) {
        reject(diag::RejectReason::ScreenUnknown);
        if (auto held_back = throttles_.screen_unknown.allow()) {
            log::warn(kTarget, "inject skipped — screen dims not yet known", {{"pominiete", *held_back}});
        }
        co_return;
    }
    if (is_pointer(event)) {
        const auto [fx, fy] = pointer_fractions(event);
        const input::Pixel pixel = input::map_to_screen(rect, fx, fy);
        deps_.record_injection(pixel.x, pixel.y);
    }
    bool permission_missing = false;
    {
        auto input = co_await deps_.input->lock();
        if (*input) {
            (void)(*input)->inject(event, rect);
            permission_missing = (*input)->permission_missing();
        }
    }
    // Once per publication: the next publish clears the flag.
    if (permission_missing && !permission_hint_sent_.exchange(true)) {
        co_await deps_.report(std::string(kPermissionHint));
    }
}

}  // namespace tavrin::room
