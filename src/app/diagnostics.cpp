#include "app/diagnostics.h"

#include "app/device_info.h"
#include "capture/display.h"
#include "consent/consent_state.h"
#include "lib/core/clock.h"
#include "lib/core/uptime.h"
#include "lib/log/log.h"
#include "lib/log/logger.h"
#include "push/incoming.h"

namespace tavrin::app {
namespace {

constexpr std::string_view kDiagTarget = "tavrin_desktop_lib::diag";

std::vector<diag::DisplayEntry> display_entries(Services& s) {
    const auto displays = capture::list_displays(*s.platform.displays);
    const std::uint32_t chosen = s.selected_display->index.load();
    // Index 0 stands for no explicit choice, so the resolver gets none and picks by its own rule.
    // If it finds no display, no entry is marked as shared.
    const auto shared = capture::resolve_display(displays, chosen == 0 ? std::nullopt : std::optional(chosen));
    std::vector<diag::DisplayEntry> out;
    for (const auto& d : displays) {
        out.push_back({.id = d.index,
                       .name = d.name,
                       .width = d.width,
                       .height = d.height,
                       .shared = shared && shared->index == d.index});
    }
    return out;
}

async::Task<Result<diag::UploadCaller>> upload_caller(std::shared_ptr<Services> s) {
    auto signed_in = s->auth->has_session();
    if (!co_await std::move(signed_in)) co_return make_error(std::string(diag::kNotSignedIn));
    auto get = s->auth->get_access_token();
    auto token = co_await std::move(get);
    if (!token) {
        log::warn(log::kLib, "brak tokenu dla żądania diagnostyki", {{"e", token.error().text()}});
        co_return make_error(std::string(diag::kNotSignedIn));
    }
    std::optional<Uuid> device;
    {
        auto id = co_await s->device_ids->id.lock();
        device = *id;
    }
    if (!device) co_return make_error(std::string(diag::kNotSignedIn));
    co_return diag::UploadCaller{std::move(*token), device->to_string()};
}

}  // namespace

// The parts are read one after another with waits between them, so a report is not a snapshot of a
// single instant: sharing may change before the connection state is read.
async::Task<diag::DiagReport> build_diag_report(std::shared_ptr<Services> s) {
    diag::DiagReport report = diag::pipeline_report(system_info(), *s->pipeline, now_ms(), uptime_ms());
    auto state = co_await s->consent->current_state();
    report.consent_state = std::string(consent::state_name(state));

    report.sharing = co_await s->room->is_sharing();
    if (const auto current = s->room->current_display(); !current.name.empty()) {
        report.display = capture::display_label(current);
    }
    report.displays = display_entries(*s);
    auto connection = co_await s->room->connection_state();
    diag::LivekitState livekit{.connection_state = std::move(connection), .data_channel_open = std::nullopt};
    // The data channel flag is read only when there is a connection; with "none" the field stays
    // absent instead of showing a value left in the pipeline.
    if (livekit.connection_state != "none") {
        livekit.data_channel_open = diag::data_channel_open_of(s->pipeline->data_channel_open.load());
    }
    report.livekit = std::move(livekit);
    co_return report;
}

async::Task<bool> queue_diag_report(std::shared_ptr<Services> s, std::string lesson_id, std::string command_id) {
    auto build = build_diag_report(s);
    // The report is finished before the client lock is taken, so its waits do not hold up others
    // who need the client. The lock is then kept through try_enqueue, so the client stays in its
    // slot during the call.
    diag::DiagReport report = co_await std::move(build);
    push::DiagReport message{std::move(lesson_id), std::move(command_id), report.to_json()};
    auto client = co_await s->push->client.lock();
    if (!*client) co_return false;
    if (!(*client)->try_enqueue(std::move(message))) {
        // The queue is never closed while a client is in the slot: it is full.
        log::debug(push::kTarget, "coordinator: kolejka do serwera pełna — pomijam wiadomość",
                   {{"error", "no available capacity"}});
        co_return false;
    }
    co_return true;
}

diag::ReportQueue report_queue(std::weak_ptr<Services> services) {
    // The capture lives in the closure, not in the coroutine's frame, so it is read before the
    // first await and not after. The strong pointer made from it moves into the queueing task and
    // keeps the services alive until that ends.
    return [services](std::string lesson_id, std::string command_id) -> async::Task<bool> {
        auto s = services.lock();
        if (!s) co_return false;
        auto queued = queue_diag_report(std::move(s), std::move(lesson_id), std::move(command_id));
        co_return co_await std::move(queued);
    };
}

// The tenant is a bare pointer into the auth service. The strong pointer captured by the caller
// function keeps the services alive while the upload holds that function.
diag::LogUpload log_upload(std::shared_ptr<Services> s) {
    return {.log_dir = log::log_dir(),
            .caller = [s] { return upload_caller(s); },
            .api_base = backend_base_url(),
            .tenant = &s->auth->tenant()};
}

async::Task<void> on_device_command(std::shared_ptr<Services> s, push::DeviceCommandPayload command) {
    const std::string& action = command.action;
    if (action == "log") {
        auto upload = diag::upload_log_tail(log_upload(s), command.session_id, command.command_id);
        if (Status sent = co_await std::move(upload); !sent) {
            log::warn(kDiagTarget, "diagnostyka: wysyłka logu nieudana", {{"error", sent.error().text()}});
        }
        co_return;
    }
    if (action == "diag_start") {
        auto start = s->diag->start_run(report_queue(s), command.session_id, command.command_id);
        co_await std::move(start);
        co_return;
    }
    if (action == "diag_stop") {
        auto stop = s->diag->stop_run("polecenie nauczyciela");
        co_await std::move(stop);
        co_return;
    }
    if (action == "restart_share") {
        auto restart = s->room->restart_share_for(command.session_id);
        const bool restarted = co_await std::move(restart);
        log::info(kDiagTarget, "diagnostyka: wznowienie obrazu na prośbę nauczyciela", {{"restarted", restarted}});
    } else if (action == "switch_display") {
        if (command.display_id) {
            auto select = s->room->select_display(command.display_id);
            co_await std::move(select);
        } else {
            log::warn(kDiagTarget, "switch_display bez displayId — pomijam");
        }
    } else {
        log::warn(kDiagTarget, "diagnostyka: nieobsługiwane polecenie", {{"action", log::cut_id(action)}});
        co_return;
    }
    auto report = queue_diag_report(s, command.session_id, command.command_id);
    (void)co_await std::move(report);
}

}  // namespace tavrin::app
