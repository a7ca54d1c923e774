// Starting and stopping the screen share, the screen track's publication and
// the switch to another display.
#include <utility>

#include "capture/frame_conversion.h"
#include "lib/log/log.h"
#include "livekit/livekit_video_sink.h"
#include "room/mirrors.h"
#include "room/room_manager.h"

namespace tavrin::room {
namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::room::share";
// The teacher's restart of the picture is logged where the room's media lines are.
constexpr std::string_view kMediaTarget = "tavrin_desktop_lib::livekit";
// The rate asked of the capturer; the pump's rate comes from the quality preset instead.
constexpr std::uint32_t kCaptureFps = 24;
constexpr int kShareAttempts = 3;

}  // namespace

// The capturer stays locked until its start has finished, so a stop cannot cut in. Callers must
// not hold that lock.
async::Task<Status> RoomManager::start_capturer() {
    auto capturer = co_await deps_.capturer->lock();
    auto start = (*capturer)->start(kCaptureFps);
    co_return co_await std::move(start);
}

async::Task<void> RoomManager::stop_capturer() {
    auto capturer = co_await deps_.capturer->lock();
    co_await (*capturer)->stop();
}

async::Task<bool> RoomManager::consent_still_active() {
    const consent::ConsentState consent = co_await deps_.consent->current_state();
    if (std::holds_alternative<consent::Active>(consent)) co_return true;
    log::info(kTarget, "start_screen_share: zgoda nie jest już aktywna — nie publikuję");
    co_return false;
}

async::Task<Result<ShareStart>> RoomManager::start_screen_share() {
    auto self = shared_from_this();
    auto share = co_await share_lock_.lock();
    if (co_await is_sharing()) {
        log::debug(kTarget, "start_screen_share: already publishing — noop");
        co_return ShareStart::Started;
    }

    std::optional<Error> last_error;
    for (int attempt = 1; attempt <= kShareAttempts; ++attempt) {
        // A revoke that ran its stop before this start took the share lock
        // must not be followed by a publication.
        if (!co_await consent_still_active()) co_return ShareStart::ConsentEnded;

        Status outcome = co_await start_capturer();
        if (outcome) {
            auto room_guard = co_await room_lock_.lock();
            std::shared_ptr<livekit::Room> room = room_;
            Status published = Error("no active room");
            if (room) published = co_await publish_screen_track(room);
            if (published) {
                (void)co_await send_control_status(room, false);
                room_guard.release();
                co_await put_task(cursor_task_, async::spawn_abortable(cursor_mirror_task(internals())));
                co_await put_task(pulse_task_, async::spawn_abortable(control_status_pulse_task(internals())));
                co_await put_task(clipboard_task_, async::spawn_abortable(clipboard_mirror_task(internals())));
                co_return ShareStart::Started;
            }
            room_guard.release();
            log::error(kTarget, "publikacja ekranu nieudana — zatrzymuję capture",
                       {{"error", published.error().text()}});
            co_await stop_capturer();
            outcome = published;
        }
        log::warn(kTarget, "uruchomienie udostępniania nieudane — ponawiam",
                  {{"attempt", attempt}, {"error", outcome.error().text()}});
        last_error = outcome.error();
        if (attempt < kShareAttempts) co_await timings_.pause(timings_.share_retry_step * attempt);
    }

    // Control that ended during the attempts no longer waits for this screen.
    if (!co_await consent_still_active()) co_return ShareStart::ConsentEnded;
    {
        auto room_guard = co_await room_lock_.lock();
        if (room_) co_await send_share_failed(room_, last_error->text());
    }
    co_return *last_error;
}

async::Task<Status> RoomManager::publish_screen_track(std::shared_ptr<livekit::Room> room) {
    capture::DisplayInfo display;
    {
        auto capturer = co_await deps_.capturer->lock();
        display = (*capturer)->display_info();
    }
    set_current_display(display);

    const QualityLevel level = co_await quality();
    const std::uint32_t fps = quality_preset(level).pump_fps;
    log::info(kTarget, "publishing screen track",
              {{"display", capture::display_label(display)},
               {"real_w", display.width},
               {"real_h", display.height},
               {"fps", fps},
               {"level", level}});

    auto source = deps_.client->create_screen_source(display.width, display.height);
    if (!source) co_return context("create_screen_source: ", source.error());

    const QualityPreset& preset = quality_preset(co_await quality());
    livekit::TrackPublishOptions options;
    options.source = livekit::TrackSource::Screenshare;
    options.video_codec = livekit::VideoCodec::VP8;
    options.simulcast = false;
    options.video_encoding = {preset.max_bitrate, preset.max_framerate};
    options.dtx = true;
    options.red = true;
    options.stream = "";
    options.preconnect_buffer = false;
    auto publish = room->publish_video_track(*source, "screen", options);
    auto publication = co_await std::move(publish);
    if (!publication) co_return context("publish_track: ", publication.error());

    {
        auto held = co_await publication_.lock();
        *held = ScreenPublication{std::move(publication.value()), *source};
    }
    screen_published_on_room_ = true;
    deps_.consent->emit_screen_sharing(true);
    sync_overlays(true);
    intake_.publication_started();

    // The last picture goes out at once, before the capture delivers a new one.
    auto sink = std::make_shared<livekit::LiveKitVideoSink>(*source);
    capture::I420Pair pair;
    {
        auto last = co_await last_frame_->lock();
        if (*last) (void)capture::push_frame(*sink, **last, pair);
    }
    co_await put_task(pump_task_, start_pump(fps, std::move(sink), std::move(pair)));
    co_return Status{};
}

// The pump gets shared handles to the capturer, the display, the last frame and the stats. The
// caller must put the returned handle into pump_task_, or no stop can abort the pump.
async::TaskHandle RoomManager::start_pump(std::uint32_t fps, std::shared_ptr<capture::VideoSink> sink,
                                          capture::I420Pair pair) {
    capture::FramePump pump;
    pump.fps = fps;
    pump.capturer = deps_.capturer;
    pump.display = display_;
    pump.last_frame = last_frame_;
    pump.source = std::move(sink);
    pump.pair = std::move(pair);
    pump.options.error_pause = timings_.pump_error_pause;
    pump.stats = deps_.stats;
    return capture::spawn_frame_pump(pump_thread(), std::move(pump));
}

async::DedicatedThread& RoomManager::pump_thread() {
    // Two first calls at once must not create two threads. The thread is not replaced later, so
    // the returned reference holds as long as the manager lives.
    std::lock_guard lock(pump_thread_mu_);
    if (!pump_thread_) pump_thread_ = std::make_unique<async::DedicatedThread>("tavrin-pump");
    return *pump_thread_;
}

async::Task<void> RoomManager::stop_screen_share() { co_await stop_share_generation(std::nullopt, true); }

// Every step runs also when nothing was shared.
async::Task<void> RoomManager::stop_share_generation(std::optional<std::uint64_t> only_generation, bool room_stays) {
    auto share = co_await share_lock_.lock();
    if (!generation_is(only_generation)) co_return;
    {
        auto input = co_await deps_.input->lock();
        if (*input) (*input)->end_session();
    }
    co_await abort_task(clipboard_task_);
    co_await abort_task(cursor_task_);
    co_await abort_task(pulse_task_);
    co_await abort_task(pump_task_);
    std::optional<ScreenPublication> taken = co_await take_publication();

    {
        auto room_guard = co_await room_lock_.lock();
        std::shared_ptr<livekit::Room> room = room_;
        if (room) {
            taken.reset();
            co_await unpublish_screen_tracks(room);
        }
        co_await stop_capturer();
        if (room) (void)co_await send_control_status(room, false);
        if (room && room_stays && std::exchange(screen_published_on_room_, false)) renew_media_connection(*room);
    }
    deps_.consent->emit_screen_sharing(false);
    sync_overlays(false);
}

// Every screen track this share published keeps its encoder (its frame
// buffers and threads) in the library until the media connection ends: a
// republish adds one, an unpublish frees none. Once the share is over a
// fresh connection lets them all go; the room itself stays joined.
void RoomManager::renew_media_connection(livekit::Room& room) {
    if (Status renewed = room.renew_media_connection(); renewed) {
        log::info(kTarget, "media connection renewed after the share");
    } else {
        log::warn(kTarget, "media connection not renewed", {{"error", renewed.error().text()}});
    }
}

async::Task<void> RoomManager::unpublish_screen_tracks(std::shared_ptr<livekit::Room> room) {
    for (const livekit::TrackPublication& track : room->local_publications()) {
        if (track.source != livekit::TrackSource::Screenshare) continue;
        auto unpublish = room->unpublish_track(track.sid);
        if (Status done = co_await std::move(unpublish); done) {
            log::info(kTarget, "screen track unpublished", {{"sid", log::cut_id(track.sid)}});
        } else {
            log::warn(kTarget, "nie udało się wycofać ścieżki ekranu",
                      {{"error", done.error().text()}, {"sid", log::cut_id(track.sid)}});
        }
    }
}

async::Task<void> RoomManager::select_display(std::optional<std::uint32_t> display) {
    auto share = co_await share_lock_.lock();
    // No choice and display 0 both store index 0. It is stored before the restart so that the new
    // capture can see it.
    deps_.selected_display->index.store(display.value_or(0));
    if (co_await is_sharing()) {
        // The kept picture shows the old display, and publish_screen_track() would send it first
        // on the new track; false discards it.
        co_await restart_capture("zmianie ekranu", false);
        co_return;
    }
    log::info(kTarget, "ekran wybrany — zastosuje się przy starcie udostępniania",
              {{"display", display ? std::to_string(*display) : std::string("None")}});
}

async::Task<void> RoomManager::restart_capture(std::string reason, bool keep_last_frame) {
    // The pump shares last_frame_, so it is aborted before that frame is cleared.
    co_await abort_task(pump_task_);
    co_await stop_capturer();
    if (!keep_last_frame) {
        auto last = co_await last_frame_->lock();
        last->reset();
    }
    co_await republish(std::move(reason));
}

async::Task<bool> RoomManager::restart_share_for(std::string session_id) {
    auto share = co_await share_lock_.lock();
    const auto joined = co_await this->session_id();
    if (joined != session_id) {
        log::info(kMediaTarget, "restart_share: polecenie dotyczy innej lekcji — pomijam",
                  {{"session_id", log::cut_id(session_id)}});
        co_return false;
    }
    if (!co_await is_sharing()) {
        log::info(kMediaTarget, "restart_share: ekran nie jest udostępniany — nie ma czego wznawiać");
        co_return false;
    }
    co_await restart_capture("wznowieniu obrazu", true);
    co_return true;
}

async::Task<void> RoomManager::set_quality(QualityLevel level) {
    auto share = co_await share_lock_.lock();
    const bool sharing = co_await is_sharing();
    {
        // This guard must end before republish(), which locks quality_ again to read the new
        // level. The same level during a share returns early and spares the viewers an
        // interruption.
        auto held = co_await quality_.lock();
        if (*held == level && sharing) co_return;
        *held = level;
    }
    if (sharing) {
        co_await republish("zmianie jakości");
    } else {
        // Sharing ended after the intake looked (a stop held the share lock).
        log::info(kTarget, "quality set (will apply on next publish)", {{"level", level}});
    }
}

}  // namespace tavrin::room
