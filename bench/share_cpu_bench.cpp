// CPU while sharing a changing 1920x1080 screen, side by side in one run with
// the tools a user would otherwise reach for: the real program in a lesson
// (as the end-to-end tests run it), ffmpeg's x11grab with libvpx VP8 in
// real-time mode, and Chromium sharing the screen through getDisplayMedia as
// VP8 to a second peer connection in its page. Each at every quality
// preset's rate and bitrate, in interleaved rounds; medians, min..max and the
// ratios of ours to the others, then where each one's CPU goes.
// Run as root (the network namespace): bench/share_cpu.sh.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "lesson_e2e/lesson_session.h"
#include "room/quality.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/netns.h"

namespace tavrin::test {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const char* const kLevels[] = {"smooth", "balanced", "sharp"};
// ffmpeg twice: with one thread per core online, its own choice (libvpx's VP8
// threads wait for each other spinning, which costs more than the encoding on
// a machine with many cores), and with one thread, the cheapest yardstick.
enum Tool { kOurs, kFfmpeg, kFfmpegOneThread, kBrowser, kTools };
const char* const kToolNames[] = {"ours", "ffmpeg libvpx", "ffmpeg 1 thread", "chromium"};

std::string read_all(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* dir = opendir(folder.c_str())) {
        while (auto* e = readdir(dir))
            if (e->d_name[0] != '.') out.emplace_back(e->d_name);
        closedir(dir);
    }
    return out;
}

// A process and its descendants, from the kernel's list of each thread's children.
std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> out, todo{root};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        out.push_back(pid);
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
        for (const auto& tid : entries(tasks)) {
            std::istringstream children(read_all(tasks + tid + "/children"));
            for (pid_t child; children >> child;) todo.push_back(child);
        }
    }
    return out;
}

// CPU seconds so far of a process tree, split into named parts: a thread's
// name without its digits for our program (where in it the time goes), a
// process's --type for the browser (capture in the browser process, encoding
// in the renderer), the command's name otherwise.
using Parts = std::map<std::string, double>;

std::string without_digits(std::string name) {
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }), name.end());
    return name;
}

std::string process_kind(pid_t pid) {
    std::string cmdline = read_all("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    static const std::regex type("--type=([a-z-]+)");
    std::smatch m;
    if (std::regex_search(cmdline, m, type)) return m[1];
    std::string comm = read_all("/proc/" + std::to_string(pid) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

// CPU seconds a thread has run, to the nanosecond (the scheduler's own
// account: the first field of its schedstat).
double thread_cpu_seconds(const std::string& task) {
    std::istringstream stat(read_all(task + "/schedstat"));
    double ns = 0;
    stat >> ns;
    return ns / 1e9;
}

Parts tree_cpu(pid_t root, bool by_thread) {
    Parts parts;
    for (pid_t pid : process_tree(root)) {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
        const std::string kind = process_kind(pid);
        for (const auto& tid : entries(tasks)) {
            std::string part = kind;
            if (by_thread && pid == root) {
                std::string comm = read_all(tasks + tid + "/comm");
                if (!comm.empty() && comm.back() == '\n') comm.pop_back();
                part = "thread " + without_digits(comm);
            }
            parts[part] += thread_cpu_seconds(tasks + tid);
        }
    }
    return parts;
}

double total(const Parts& parts) {
    double sum = 0;
    for (const auto& [name, seconds] : parts) sum += seconds;
    return sum;
}

// One measurement: percent of one core over the window, per part too.
struct Sample {
    double percent = 0;
    Parts part_percent;
    std::string note;  // what the tool reported about its frames
};

Sample measure(pid_t root, bool by_thread, double seconds) {
    const Parts before = tree_cpu(root, by_thread);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const Parts after = tree_cpu(root, by_thread);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    Sample s;
    for (const auto& [name, cpu] : after) {
        const auto was = before.find(name);
        // A thread or process that started in the window counts from zero.
        s.part_percent[name] = (cpu - (was == before.end() ? 0.0 : was->second)) / wall * 100.0;
    }
    s.percent = total(s.part_percent);
    return s;
}

// Frames and payload bytes so far in the newest VP8 recording the test media
// server writes (IVF: a 32-byte file header, then per frame a 12-byte header
// whose first 4 bytes give the size), with the time it was read.
struct Recording {
    double frames = 0, bytes = 0;
    Clock::time_point at;
};

Recording newest_recording(const std::filesystem::path& folder) {
    std::filesystem::path newest;
    auto newest_time = std::filesystem::file_time_type::min();
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().extension() == ".ivf" && e.last_write_time() > newest_time) {
            newest = e.path();
            newest_time = e.last_write_time();
        }
    }
    Recording r;
    r.at = Clock::now();
    const std::string data = newest.empty() ? std::string() : read_all(newest.string());
    for (std::size_t at = 32; at + 12 <= data.size();) {
        std::uint32_t size = 0;
        for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(data[at + i]);
        if (at + 12 + size > data.size()) break;
        r.frames += 1;
        r.bytes += size;
        at += 12 + size;
    }
    return r;
}

std::string rate_note(double frames, double bytes, double seconds) {
    char note[64];
    std::snprintf(note, sizeof note, "%.1f fps, %.0f kbit/s", frames / seconds, bytes * 8 / seconds / 1000);
    return note;
}

// Chromium gathers candidates only on the interface of the default route (its
// screen share grants no wider enumeration), so the namespace has one while
// the browser runs; it has no way out, so the route leads nowhere but to its
// own addresses. Only then: with it, the program's look-ups of outside hosts
// wait for their time-out instead of failing at once, and the program has
// crashed in its web engine soon after one of those (seen three times).
class DefaultRoute {
public:
    DefaultRoute() {
        const std::string add = "ip route add default dev $(ip -o -4 addr show to " +
                                std::string(tavrin::testing::kServerAddress) + " | cut -d' ' -f2)";
        added_ = std::system(add.c_str()) == 0;
    }
    ~DefaultRoute() {
        if (added_) (void)std::system("ip route del default");
    }
    DefaultRoute(const DefaultRoute&) = delete;
    DefaultRoute& operator=(const DefaultRoute&) = delete;
    bool added() const { return added_; }

private:
    bool added_ = false;
};

class Bench {
public:
    Bench(double seconds, std::string page) : seconds_(seconds), page_(std::move(page)) {
        std::filesystem::create_directories(scratch_);
    }
    ~Bench() {
        s_.reset();
        std::filesystem::remove_all(scratch_);
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    bool ready() { return eventually([&] { return backdrop_.ready(); }); }

    Sample run(Tool tool, int level) {
        switch (tool) {
            case kOurs: return ours(level);
            case kFfmpeg: return ffmpeg(level, {"-threads", std::to_string(sysconf(_SC_NPROCESSORS_ONLN))});
            case kFfmpegOneThread: return ffmpeg(level, {"-threads", "1"});
            default: return browser(level);
        }
    }

    // Only one tool captures at a time: the program's lesson ends before
    // another tool is measured. The moving square then goes on under them.
    void end_lesson() {
        s_.reset();
        backdrop_.animate(true);
    }

private:
    // A run that could not measure: the reason goes with it, the tables leave it out.
    static Sample failed(std::string why) {
        Sample s;
        s.percent = -1;
        s.note = "not measured: " + std::move(why);
        return s;
    }

    // The student signed in, in the lesson, sharing at the start level.
    std::string start_lesson() {
        s_ = std::make_unique<LessonSession>();
        if (auto error = s_->start(); !error.empty()) return error;
        backdrop_.animate(false);
        s_->desktop->animate(true);
        return s_->grant_control("C-" + std::to_string(++grants_));
    }

    // Each level in a lesson of its own, with at most one quality change
    // (the start level is the default): the program has crashed now and then
    // while closing or updating its overlay windows after a few quality
    // changes. A lesson whose program died is measured once more afresh.
    Sample ours(int level) {
        Sample sample = failed("no attempt");
        for (int attempt = 0; attempt < 2 && sample.percent < 0; ++attempt) {
            end_lesson();
            sample = ours_in_new_lesson(level);
        }
        return sample;
    }

    Sample ours_in_new_lesson(int level) {
        if (auto error = start_lesson(); !error.empty()) return failed(error);
        LessonSession& s = *s_;
        if (level != room::kDefaultQuality) {
            const auto mark = s.media->mark();
            s.teacher_sends({{"t", "quality"}, {"level", kLevels[level]}, {"seq", 1}, {"ts", 1}});
            if (!s.media->wait_for([](const json& e) { return e["ev"] == "track_rtp"; }, mark))
                return failed("the republished track sent nothing");
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));  // the new encoder settles
        const Recording first = newest_recording(s.scratch);
        Sample sample = measure(s.app_pid(), true, seconds_);
        const Recording last = newest_recording(s.scratch);
        if (!s.app->alive()) {
            const auto log = s.scratch / "home/.local/state/tavrin-desktop/logs/main.log";
            return failed("the program died (its log: " + log.string() + ")");
        }
        sample.note = rate_note(last.frames - first.frames, last.bytes - first.bytes,
                                std::chrono::duration<double>(last.at - first.at).count());
        return sample;
    }

    Sample ffmpeg(int level, const std::vector<std::string>& threads) {
        end_lesson();
        const room::QualityPreset& preset = room::quality_preset(static_cast<room::QualityLevel>(level));
        const std::string size = std::to_string(backdrop_.width()) + "x" + std::to_string(backdrop_.height());
        // The speed libwebrtc's VP8 encoder uses on a desktop (a fixed speed 6).
        std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0",
                                      "-framerate", std::to_string(preset.pump_fps), "-video_size", size, "-i",
                                      std::string(std::getenv("DISPLAY")) + "+0,0", "-c:v", "libvpx", "-deadline",
                                      "realtime", "-cpu-used", "-6", "-b:v", std::to_string(preset.max_bitrate),
                                      "-r", std::to_string(preset.pump_fps)};
        argv.insert(argv.end(), threads.begin(), threads.end());
        argv.insert(argv.end(), {"-f", "null", "-"});
        ChildProcess child(argv, ChildOptions{.inherit_stderr = true});
        if (!child.started()) return failed("ffmpeg: " + child.error());
        std::this_thread::sleep_for(std::chrono::seconds(2));  // past the first key frames
        Sample s = measure(child.pid(), false, seconds_);
        return child.alive() ? s : failed("ffmpeg ended early");
    }

    // The page's last report of the encoder: when (ms), frames and bytes so far.
    struct Report {
        double ms = 0, frames = -1, bytes = 0;
        std::string text;
    };
    static Report last_report(const std::string& log) {
        static const std::regex line(
            "\"share: (sending t=([0-9]+) frames=([0-9]+) [^\"]*bytes=([0-9]+)[^\"]*)\"");
        Report r;
        for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
            r.text = (*it)[1];
            r.ms = std::stod((*it)[2]);
            r.frames = std::stod((*it)[3]);
            r.bytes = std::stod((*it)[4]);
        }
        return r;
    }

    Sample browser(int level) {
        end_lesson();
        const DefaultRoute route;
        if (!route.added()) return failed("no default route in the namespace");
        const room::QualityPreset& preset = room::quality_preset(static_cast<room::QualityLevel>(level));
        const std::string profile = (scratch_ / ("chromium-" + std::to_string(++browsers_))).string();
        const std::string log = profile + ".log";
        // The picker chooses the screen by its title; the fake picker
        // (--use-fake-ui-for-media-stream) would name screen 0, which the X11
        // capturer does not know when the server has RandR monitors.
        ChildProcess child({"chromium", "--no-sandbox", "--user-data-dir=" + profile, "--no-first-run",
                            "--no-default-browser-check", "--enable-logging=stderr", "--window-position=0,0",
                            "--window-size=480,320", "--auto-select-desktop-capture-source=Entire screen",
                            "file://" + page_ + "?fps=" + std::to_string(preset.pump_fps) +
                                "&bitrate=" + std::to_string(preset.max_bitrate)},
                           ChildOptions{.stdout_path = log, .stderr_path = log});
        Report first;
        const bool sending = eventually(
            [&] {
                first = last_report(read_all(log));
                return first.frames > 0;
            },
            std::chrono::seconds(30));
        if (!sending) return failed("chromium sent no frames; its log: " + log);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        first = last_report(read_all(log));
        Sample s = measure(child.pid(), false, seconds_);
        // The page reports every two seconds: wait for the report after the window.
        eventually([&] { return last_report(read_all(log)).ms > first.ms + seconds_ * 1000; },
                   std::chrono::seconds(5));
        const Report last = last_report(read_all(log));
        s.note = rate_note(last.frames - first.frames, last.bytes - first.bytes,
                           std::max(1.0, last.ms - first.ms) / 1000.0);
        return s;
    }

    double seconds_;
    std::string page_;
    std::unique_ptr<LessonSession> s_;
    int grants_ = 0, browsers_ = 0;
    // The screen the other tools share; a lesson's own desktop covers it.
    StudentDesktop backdrop_;
    std::filesystem::path scratch_ = std::filesystem::temp_directory_path() /
                                     ("share-cpu-" + std::to_string(getpid()));
};

// Median and range of one cell's rounds.
struct Cell {
    double median, low, high;
};

Cell cell(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    const double median = v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
    return {median, v.front(), v.back()};
}

}  // namespace
}  // namespace tavrin::test

int main(int argc, char** argv) {
    using namespace tavrin::test;
    if (const std::string problem = tavrin::testing::enter_network_namespace(); !problem.empty()) {
        std::cerr << "share_cpu_bench: " << problem << "\n";
        return 2;
    }
    tavrin::testing::g_netns_problem.clear();  // the lesson's prerequisites ask
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (auto missing = LessonSession::missing_prerequisite(); !missing.empty()) {
        std::cerr << "share_cpu_bench: " << missing << "\n";
        return 2;
    }
    Bench bench(seconds, SHARE_CPU_PAGE);
    if (!bench.ready()) {
        std::cerr << "share_cpu_bench: the moving screen never showed\n";
        return 1;
    }

    // results[tool][level]: one sample per round.
    std::vector<Sample> results[kTools][3];
    for (int round = 0; round < rounds; ++round) {
        // The tools take turns leading, and the levels run up, then down.
        for (int k = 0; k < kTools; ++k) {
            const Tool tool = static_cast<Tool>((round + k) % kTools);
            for (int i = 0; i < 3; ++i) {
                const int level = round % 2 == 0 ? i : 2 - i;
                Sample s = bench.run(tool, level);
                if (s.percent >= 0) {
                    std::printf("round %d  %-8s  %-15s  %6.1f%%  %s\n", round + 1, kLevels[level], kToolNames[tool],
                                s.percent, s.note.c_str());
                } else {
                    std::printf("round %d  %-8s  %-15s  %s\n", round + 1, kLevels[level], kToolNames[tool],
                                s.note.c_str());
                }
                std::fflush(stdout);
                if (s.percent >= 0) results[tool][level].push_back(std::move(s));
            }
        }
    }
    bench.end_lesson();

    std::printf("\n1920x1080 changing screen, %% of one core over %d rounds of %.0f s\n", rounds, seconds);
    std::printf("%-9s %-15s %7s  %-15s\n", "preset", "", "median", "min..max");
    for (int level = 0; level < 3; ++level) {
        const auto& preset = tavrin::room::quality_preset(static_cast<tavrin::room::QualityLevel>(level));
        double median[kTools];
        for (int tool = 0; tool < kTools; ++tool) {
            std::vector<double> v;
            for (const auto& s : results[tool][level]) v.push_back(s.percent);
            if (v.empty()) v.push_back(std::numeric_limits<double>::quiet_NaN());  // never measured
            const Cell sp = cell(v);
            median[tool] = sp.median;
            char range[32];
            std::snprintf(range, sizeof range, "%.1f..%.1f", sp.low, sp.high);
            std::printf("%-9s %-15s %6.1f%%  %-15s\n", tool == 0 ? kLevels[level] : "", kToolNames[tool], sp.median,
                        range);
        }
        std::printf("%-9s %u fps %.1f Mbit/s: ours/ffmpeg %.2f, /ffmpeg 1 thread %.2f (goal <= 0.6)  "
                    "ours/chromium %.2f (goal <= 0.8)\n",
                    "", preset.pump_fps, preset.max_bitrate / 1e6, median[kOurs] / median[kFfmpeg],
                    median[kOurs] / median[kFfmpegOneThread], median[kOurs] / median[kBrowser]);
    }

    // Where the time goes: each part's median per preset, the larger ones.
    std::printf("\nwhere the CPU goes (median %% of one core; parts under 0.5%% left out)\n");
    for (int tool = 0; tool < kTools; ++tool) {
        for (int level = 0; level < 3; ++level) {
            if (results[tool][level].empty()) continue;
            std::map<std::string, std::vector<double>> parts;
            for (const auto& s : results[tool][level])
                for (const auto& [name, pct] : s.part_percent) parts[name].push_back(pct);
            std::vector<std::pair<double, std::string>> rows;
            for (auto& [name, v] : parts) {
                v.resize(results[tool][level].size(), 0.0);  // absent in a round: nothing used
                rows.emplace_back(cell(v).median, name);
            }
            std::sort(rows.rbegin(), rows.rend());
            std::printf("%-15s %-8s", kToolNames[tool], kLevels[level]);
            for (const auto& [pct, name] : rows)
                if (pct >= 0.5) std::printf("  %s %.1f", name.c_str(), pct);
            std::printf("\n");
        }
    }
    return 0;
}
