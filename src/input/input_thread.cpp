#include "input/input_thread.h"

#include <system_error>
#include <thread>

#include "lib/log/throttle.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"

namespace tavrin::input {
namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::input::thread";
// The engine's postponed start is the injector's news, under its target.
constexpr std::string_view kInjectorTarget = "tavrin_desktop_lib::input::injector";

void run_inject(InjectorBackend& backend, InputThreadShared& shared, InputThreadMessage::Inject& work) {
    static log::LogThrottle throttle;
    const InputEvent& event = *work.event;
    log::trace(kTarget, "inject", {{"kind", kind_name(event)}, {"seq", event_seq(event)}});
    const Status outcome = backend.inject(event, work.rect);
    const bool permission = backend.permission_pending();
    shared.permission_flag.store(permission);
    auto& stats = *shared.stats;
    if (!outcome) {
        stats.reject(diag::RejectReason::InjectFailed);
        if (auto held_back = throttle.allow()) {
            log::warn(kTarget, "inject nieudany",
                      {{"error", outcome.error().text()}, {"kind", kind_name(event)}, {"pominiete", *held_back}});
        }
    } else if (permission) {
        stats.reject(diag::RejectReason::NoPermission);
    } else {
        stats.injected.fetch_add(1);
    }
    work.event.reset();
}

}  // namespace

InputThreadHandle::InputThreadHandle(InputSender sender, std::shared_ptr<InputThreadShared> shared,
                                     std::chrono::milliseconds cursor_wait)
    : sender_(std::move(sender)), shared_(std::move(shared)), cursor_wait_(cursor_wait) {}

void InputThreadHandle::send_to_input_thread(InputThreadMessage message) {
    const std::size_t now_pending = shared_->pending.fetch_add(1) + 1;
    if (now_pending == kBacklogWarning) {
        log::warn(kTarget, "wątek wstrzykiwania nie nadąża — kolejka rośnie", {{"zaleglosc", now_pending}});
    }
    if (auto undelivered = sender_.send(std::move(message))) {
        shared_->pending.fetch_sub(1);
        undelivered.reset();  // a cursor query's asker learns of it at once
        log::error(kTarget, "wątek wstrzykiwania nie żyje — zdarzenie pominięte");
    }
}

Status InputThreadHandle::inject(const InputEvent& event, const DisplayRect& rect) {
    send_to_input_thread({InputThreadMessage::Inject{std::make_unique<InputEvent>(event), rect}});
    return {};
}

std::optional<platform::Point> InputThreadHandle::cursor_position() {
    auto [reply, answer] = make_reply_slot<CursorAnswer>();
    send_to_input_thread({InputThreadMessage::CursorPosition{std::move(reply)}});
    if (auto got = answer.wait_for(cursor_wait_)) return *got;
    log::debug(kTarget, "pozycja kursora bez odpowiedzi w oknie — pomijam klatkę");
    return std::nullopt;
}

void InputThreadHandle::end_session() { send_to_input_thread({InputThreadMessage::EndSession{}}); }

bool InputThreadHandle::permission_missing() { return shared_->permission_flag.load(); }

void input_thread_main(InputReceiver receiver, std::unique_ptr<InjectorBackend> backend,
                       std::shared_ptr<InputThreadShared> shared) {
    log::info(kTarget, "wątek wstrzykiwania wystartował");
    for (;;) {
        auto message = receiver.receive();
        if (!message) break;
        shared->pending.fetch_sub(1);
        std::visit(
            [&](auto& work) {
                using W = std::decay_t<decltype(work)>;
                if constexpr (std::is_same_v<W, InputThreadMessage::Inject>) {
                    run_inject(*backend, *shared, work);
                } else if constexpr (std::is_same_v<W, InputThreadMessage::EndSession>) {
                    backend->end_session();
                } else {
                    work.reply.send(backend->location());
                }
            },
            message->work);
    }
    backend->end_session();
    log::info(kTarget, "wątek wstrzykiwania zakończony");
    backend.reset();
}

std::unique_ptr<InputThreadHandle> start_input_thread_with(std::unique_ptr<InjectorBackend> backend,
                                                           std::shared_ptr<diag::PipelineStats> stats) {
    auto shared = std::make_shared<InputThreadShared>(std::move(stats));
    auto [sender, receiver] = make_queue<InputThreadMessage>();
    try {
        std::thread thread([receiver = std::move(receiver), backend = std::move(backend), shared]() mutable {
            set_thread_name("tavrin-input");
            input_thread_main(std::move(receiver), std::move(backend), std::move(shared));
        });
        thread.detach();
    } catch (const std::system_error& e) {
        // The receiving end went with the thread that never started.
        log::error(kTarget, "nie udało się wystartować wątku wstrzykiwania", {{"error", std::string(e.what())}});
    }
    return std::make_unique<InputThreadHandle>(std::move(sender), std::move(shared));
}

std::unique_ptr<InputInjector> start_input_thread(DesktopInjector::Options desktop,
                                                  std::shared_ptr<diag::PipelineStats> stats) {
    auto injector = std::make_unique<DesktopInjector>(std::move(desktop));
    if (auto engine = injector->ensure_input_engine(); !engine) {
        log::warn(kInjectorTarget, "silnik wejścia niedostępny — utworzenie odłożone do pierwszego zdarzenia, restart niepotrzebny",
                  {{"error", engine.error().text()}});
    }
    return start_input_thread_with(std::move(injector), std::move(stats));
}

}  // namespace tavrin::input
