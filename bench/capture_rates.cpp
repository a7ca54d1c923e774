// Achieved frame rate of the pump at each quality level from a 24 fps
// capture of a changing screen, then CPU per frame side by side in one run:
// ours, ffmpeg's x11grab and GStreamer's ximagesrc producing I420 from the
// same display at the same rate, libyuv's conversion alone (the floor, back
// to back and at the capture's pace), and ours on an unchanged screen beside
// the pump thread's bare wait and a plain thread's sleep. Medians and min..max over interleaved rounds.
// Usage: capture_rates [seconds per run] [rounds]   (needs DISPLAY)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>
#include <csignal>

#include "capture/desktop_capturer.h"
#include "capture/frame_pump.h"
#include "lib/async/block_on.h"
#include "lib/async/task_handle.h"

// Xlib defines Status as a macro: its header comes last and the code says Result<void>.
#include <X11/Xlib.h>

using namespace tavrin;
using namespace tavrin::capture;

namespace {

class CountingSink final : public VideoSink {
public:
    Result<void> capture_frame(const VideoFrame&) override {
        count.fetch_add(1);
        return {};
    }
    std::atomic<std::uint64_t> count{0};
};

double cpu_seconds(const rusage& r) {
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of this process or thread so far, to the nanosecond. getrusage
// on oneself lags by up to a scheduler tick for a thread that has not slept:
// batches of conversions came out as whole ticks (0.4 or 0.6 ms a frame).
double cpu_seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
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
        if (Result<void> s = async::block_on((*c)->start(24)); !s) {
            std::fprintf(stderr, "capture start failed: %s\n", s.error().text().c_str());
            std::exit(1);
        }
    }
    auto sink = std::make_shared<CountingSink>();
    auto display = std::make_shared<SharedDisplay>();
    auto last = std::make_shared<async::AsyncLocked<std::optional<CapturedFrame>>>();
    async::DedicatedThread thread("tavrin-pump");
    auto handle = spawn_frame_pump(
        thread, FramePump{level, capturer, display, last, sink, {}, {}, std::make_shared<diag::PipelineStats>()});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto n0 = sink->count.load();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto n1 = sink->count.load();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double after = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    handle.abort();
    handle.wait();
    {
        auto c = async::block_on(capturer->lock());
        async::block_on((*c)->stop());
    }
    Run r;
    r.fps = (n1 - n0) / elapsed;
    r.cpu_per_frame_ms = (after - before) * 1000.0 / std::max<double>(1, n1 - n0);
    std::lock_guard lock(display->mu);
    r.width = display->info.width;
    r.height = display->info.height;
    return r;
}

// A child writing raw I420 frames into a pipe we drain: frames from the
// bytes, its CPU from wait4, the rate from the wall clock.
Run run_child(const std::vector<std::string>& argv, std::uint32_t width, std::uint32_t height) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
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
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
        std::exit(1);
    }
    const double frame_bytes = width * height + 2.0 * ((width + 1) / 2) * ((height + 1) / 2);
    const double frames = bytes / frame_bytes;
    Run r;
    r.fps = frames / elapsed;
    r.cpu_per_frame_ms = cpu_seconds(usage) * 1000.0 / std::max(1.0, frames);
    r.width = width;
    r.height = height;
    return r;
}

// ffmpeg's x11grab to yuv420p at 24 fps.
Run run_ffmpeg(std::uint32_t width, std::uint32_t height, double seconds) {
    return run_child({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-framerate",
                      "24", "-video_size", std::to_string(width) + "x" + std::to_string(height), "-i",
                      std::string(std::getenv("DISPLAY")) + "+0,0", "-t", std::to_string(seconds), "-pix_fmt",
                      "yuv420p", "-f", "rawvideo", "-"},
                     width, height);
}

// GStreamer's ximagesrc to I420 at 24 fps.
Run run_gstreamer(std::uint32_t width, std::uint32_t height, double seconds) {
    return run_child({"gst-launch-1.0", "-q", "ximagesrc", "show-pointer=false", "use-damage=false", "startx=0",
                      "starty=0", "endx=" + std::to_string(width - 1), "endy=" + std::to_string(height - 1),
                      "num-buffers=" + std::to_string(static_cast<int>(seconds * 24)), "!",
                      "video/x-raw,framerate=24/1", "!", "videoconvert", "!", "video/x-raw,format=I420", "!",
                      "fdsink", "fd=1"},
                     width, height);
}

// libyuv's conversion alone once per 1/24 s for `seconds`, as the capture
// thread does it: CPU ms per conversion, the waits' wake-ups included.
double paced_floor_ms(std::uint32_t width, std::uint32_t height, double seconds) {
    std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<std::uint8_t>(i * 31);
    I420Buffer out(width, height);
    const int frames = std::max(1, static_cast<int>(seconds * 24));
    const double a = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    auto tick = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(tick += std::chrono::microseconds(41'667));
        (void)convert_to_i420(bgra.data(), std::size_t{width} * 4, out);
    }
    return (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - a) * 1000.0 / frames;
}

// The pump thread's wait alone, the floor of any tick: a task started as the
// pump is, sleeping 1/24 s at a time for `seconds`; process CPU ms per wake-up.
// Beside it a plain thread's timed sleep, the machine's cost of one wake-up.
async::Task<void> sleep_ticks(async::DedicatedThread& thread, int ticks) {
    for (int i = 0; i < ticks; ++i) co_await thread.sleep_for(std::chrono::microseconds(41'667));
}

double pump_thread_tick_ms(double seconds) {
    const int ticks = std::max(1, static_cast<int>(seconds * 24));
    async::DedicatedThread thread("tavrin-pump");
    const double a = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    thread.spawn(sleep_ticks(thread, ticks)).wait();
    return (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - a) * 1000.0 / ticks;
}

double plain_thread_tick_ms(double seconds) {
    const int ticks = std::max(1, static_cast<int>(seconds * 24));
    const double a = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    std::thread([ticks] {
        auto tick = std::chrono::steady_clock::now();
        for (int i = 0; i < ticks; ++i) std::this_thread::sleep_until(tick += std::chrono::microseconds(41'667));
    }).join();
    return (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - a) * 1000.0 / ticks;
}

// libyuv's conversion alone, the floor: CPU ms per frame, median of 10 batches of 20.
double floor_ms(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<std::uint8_t>(i * 31);
    I420Buffer out(width, height);
    std::vector<double> ms;
    for (int batch = 0; batch < 10; ++batch) {
        const double a = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        for (int i = 0; i < 20; ++i) (void)convert_to_i420(bgra.data(), std::size_t{width} * 4, out);
        ms.push_back((cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - a) * 1000.0 / 20);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// A child process that repaints the whole screen every 5 ms, so every
// capture sees a changed screen; its CPU is nobody's under test.
pid_t start_painter() {
    pid_t pid = fork();
    if (pid != 0) return pid;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) _exit(1);
    GC gc = XCreateGC(dpy, DefaultRootWindow(dpy), 0, nullptr);
    const int s = DefaultScreen(dpy);
    for (unsigned long colour = 0;; colour += 0x010203) {
        XSetForeground(dpy, gc, colour & 0xFFFFFF);
        XFillRectangle(dpy, DefaultRootWindow(dpy), gc, 0, 0, DisplayWidth(dpy, s), DisplayHeight(dpy, s));
        XSync(dpy, False);
        usleep(5000);
    }
}

struct Spread {
    double median, low, high;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "DISPLAY unset\n");
        return 1;
    }
    const bool have_gst = std::system("gst-inspect-1.0 ximagesrc >/dev/null 2>&1") == 0;
    if (!have_gst) std::printf("GStreamer's ximagesrc missing (gstreamer1.0-tools, gstreamer1.0-plugins-good): left out\n");

    pid_t painter = start_painter();
    std::printf("changing screen, pump at each level from a 24 fps capture\n");
    std::printf("level  preset_fps  achieved_fps  deviation  cpu_ms_per_frame\n");
    Run at24;
    for (std::uint32_t level : {15u, 20u, 24u}) {
        Run r = run_pipeline(level, seconds);
        std::printf("%5u  %10u  %12.2f  %8.2f%%  %16.3f\n", level, level, r.fps, (r.fps - level) * 100.0 / level,
                    r.cpu_per_frame_ms);
        if (level == 24) at24 = r;
    }

    // Side by side, interleaved in rounds so drift on a noisy machine hits all alike.
    std::vector<double> ours, ffmpeg, gst, floors, paced_floors, quiet, pump_ticks, plain_ticks;
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(run_pipeline(24, seconds).cpu_per_frame_ms);
        ffmpeg.push_back(run_ffmpeg(at24.width, at24.height, seconds).cpu_per_frame_ms);
        if (have_gst) gst.push_back(run_gstreamer(at24.width, at24.height, seconds).cpu_per_frame_ms);
        floors.push_back(floor_ms(at24.width, at24.height));
        paced_floors.push_back(paced_floor_ms(at24.width, at24.height, seconds));
    }
    kill(painter, SIGKILL);
    waitpid(painter, nullptr, 0);
    usleep(200000);
    for (int round = 0; round < rounds; ++round) {
        quiet.push_back(run_pipeline(24, seconds).cpu_per_frame_ms);
        pump_ticks.push_back(pump_thread_tick_ms(seconds));
        plain_ticks.push_back(plain_thread_tick_ms(seconds));
    }

    const auto show = [&](const char* name, const std::vector<double>& v) {
        if (v.empty()) return;
        const Spread s = spread(v);
        std::printf("%-34s %8.3f  %8.3f..%-8.3f\n", name, s.median, s.low, s.high);
    };
    std::printf("\n%ux%u at 24 fps, CPU ms per frame over %d rounds of %.0f s\n", at24.width, at24.height, rounds,
                seconds);
    std::printf("%-34s %8s  %s\n", "", "median", "min..max");
    show("ours, changed screen", ours);
    show("ffmpeg x11grab -> yuv420p", ffmpeg);
    show("GStreamer ximagesrc -> I420", gst);
    show("floor: libyuv ARGBToI420 alone", floors);
    show("floor at 24 fps (one per 41.7 ms)", paced_floors);
    show("ours, unchanged screen (per tick)", quiet);
    show("floor: the pump thread's wait alone", pump_ticks);
    show("floor: a plain thread's sleep alone", plain_ticks);
    const double o = spread(ours).median, fl = spread(floors).median;
    std::printf("\nours/ffmpeg %.2f", o / spread(ffmpeg).median);
    if (!gst.empty()) std::printf("  ours/GStreamer %.2f", o / spread(gst).median);
    std::printf("  ours/floor %.2f (goal <= 2)  ours/floor at 24 fps %.2f\nunchanged tick %.3f ms (goal <= 0.1), of which "
                "the pump thread's wait alone %.3f ms (a plain thread's sleep %.3f ms)\n",
                o / fl, o / spread(paced_floors).median, spread(quiet).median, spread(pump_ticks).median,
                spread(plain_ticks).median);
    return 0;
}
