// Achieved frame rate of the pump at each quality level from a 24 fps
// capture, and CPU per frame of our capture + conversion next to ffmpeg's
// x11grab producing yuv420p from the same display at the same rate.
// Usage: capture_rates [seconds]   (needs DISPLAY)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "capture/desktop_capturer.h"
#include "capture/frame_pump.h"
#include "lib/async/block_on.h"
#include "lib/async/task_handle.h"

using namespace tavrin;
using namespace tavrin::capture;

namespace {

class CountingSink final : public VideoSink {
public:
    Status capture_frame(const VideoFrame&) override {
        count.fetch_add(1);
        return {};
    }
    std::atomic<std::uint64_t> count{0};
};

double cpu_seconds(const rusage& r) {
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Run {
    double fps = 0;
    double cpu_per_frame_ms = 0;
    std::uint32_t width = 0, height = 0;
};

// Capture at 24 fps, pump at `level` fps for `seconds` after a 1 s warm-up.
Run run_pipeline(std::uint32_t level, double seconds) {
    auto capturer = std::make_shared<async::AsyncLocked<std::unique_ptr<ScreenCapturer>>>(
        std::make_unique<DesktopCapturer>(platform::Displays::create().value(),
                                          platform::ScreenCaptureLibrary::create().value(),
                                          std::make_shared<SelectedDisplay>(), std::make_shared<diag::PipelineStats>()));
    {
        auto c = async::block_on(capturer->lock());
        if (Status s = async::block_on((*c)->start(24)); !s) {
            std::fprintf(stderr, "capture start failed: %s\n", s.error().text().c_str());
            std::exit(1);
        }
    }
    auto sink = std::make_shared<CountingSink>();
    auto display = std::make_shared<SharedDisplay>();
    auto last = std::make_shared<async::AsyncLocked<std::optional<CapturedFrame>>>();
    auto handle = async::spawn_abortable(frame_pump_task(FramePump{level, capturer, display, last, sink, {}, {}, std::make_shared<diag::PipelineStats>()}));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto n0 = sink->count.load();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto n1 = sink->count.load();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &after);
    handle.abort();
    handle.wait();
    {
        auto c = async::block_on(capturer->lock());
        async::block_on((*c)->stop());
    }
    Run r;
    r.fps = (n1 - n0) / elapsed;
    r.cpu_per_frame_ms = (cpu_seconds(after) - cpu_seconds(before)) * 1000.0 / std::max<double>(1, n1 - n0);
    std::lock_guard lock(display->mu);
    r.width = display->info.width;
    r.height = display->info.height;
    return r;
}

// ffmpeg x11grab -> yuv420p raw frames into a pipe we drain.
Run run_ffmpeg(std::uint32_t width, std::uint32_t height, double seconds) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string input = std::string(std::getenv("DISPLAY")) + "+0,0";
    const std::string duration = std::to_string(seconds + 1);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0",
               "-framerate", "24", "-video_size", size.c_str(), "-i", input.c_str(), "-t", duration.c_str(),
               "-pix_fmt", "yuv420p", "-f", "rawvideo", "-", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::vector<char> buf(1 << 20);
    std::uint64_t bytes = 0;
    for (;;) {
        ssize_t n = read(fds[0], buf.data(), buf.size());
        if (n <= 0) break;
        bytes += static_cast<std::uint64_t>(n);
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ffmpeg failed (status %d)\n", status);
        std::exit(1);
    }
    const double frame_bytes = width * height + 2.0 * ((width + 1) / 2) * ((height + 1) / 2);
    const double frames = bytes / frame_bytes;
    Run r;
    r.fps = frames / (seconds + 1);
    r.cpu_per_frame_ms = cpu_seconds(usage) * 1000.0 / std::max(1.0, frames);
    r.width = width;
    r.height = height;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "DISPLAY unset\n");
        return 1;
    }
    std::printf("level  preset_fps  achieved_fps  deviation  cpu_ms_per_frame\n");
    Run at24;
    for (std::uint32_t level : {15u, 20u, 24u}) {
        Run r = run_pipeline(level, seconds);
        std::printf("%5u  %10u  %12.2f  %8.2f%%  %16.3f\n", level, level, r.fps, (r.fps - level) * 100.0 / level,
                    r.cpu_per_frame_ms);
        if (level == 24) at24 = r;
    }
    Run ff = run_ffmpeg(at24.width, at24.height, seconds);
    std::printf("\n%ux%u at 24 fps: ours %.3f ms CPU/frame (%.2f fps), ffmpeg %.3f ms CPU/frame (%.2f fps), "
                "ratio ours/ffmpeg %.2f\n",
                at24.width, at24.height, at24.cpu_per_frame_ms, at24.fps, ff.cpu_per_frame_ms, ff.fps,
                at24.cpu_per_frame_ms / ff.cpu_per_frame_ms);
    return 0;
}
