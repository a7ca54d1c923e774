// The lesson road measured with the real program, as the end-to-end tests run
// it (a network namespace of its own, the CI's Xvfb, D-Bus keyring and node
// peers): the time from "Pozwól" to the teacher's first RTP packet, from a
// teacher's data message to the X event on the student's desktop, the
// program's CPU while sharing 1920x1080 at each quality level, and its memory
// (PSS of the program and its web processes) with its windows open.
// Run as root: bench/lesson_road.sh.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "lesson_e2e/lesson_session.h"
#include "support/eventually.h"
#include "support/netns.h"

namespace tavrin::test {
namespace {

using json = nlohmann::json;
// Benchmark functions receive only their State, so the session in main reaches them through this
// pointer. It is set before the benchmarks run and points to a local of main.
LessonSession* g_session = nullptr;
// Numbers the request ids so that no two grants share one: main uses B-0, the benchmark B-1
// onwards.
int g_grants = 0;

// The system clock, because the result is subtracted from the desktop's motion times; both have to
// count from the same epoch.
std::int64_t wall_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    DIR* dir = opendir("/proc");
    if (!dir) return out;
    while (auto* e = readdir(dir)) {
        // Names that are not numbers, such as "self" or "..", come out as 0 and are skipped.
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The process name stands in parentheses and may itself hold spaces or a parenthesis, so
        // parsing starts after the last one: "12 (a) b) S 7" yields state S and parent 7. A
        // process that ended since readdir leaves the line empty and is passed over.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) out.push_back(pid);
    }
    closedir(dir);
    return out;
}

// The five mappings of a process with the most PSS, to stderr.
void largest_mappings(pid_t pid) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::vector<std::pair<double, std::string>> maps;
    std::string header;
    for (std::string line; std::getline(smaps, line);) {
        // A mapping's header starts with its address range, such as 7f00a000-7f00c000. The hex
        // digit alone would not do, since field names like "Anonymous:" also start with one; the
        // early dash tells them apart.
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
            header = line;
        } else if (line.rfind("Pss:", 0) == 0) {
            maps.emplace_back(std::stod(line.substr(4)) / 1024, header);
        }
    }
    // Sorting through reverse iterators puts the largest first.
    std::sort(maps.rbegin(), maps.rend());
    for (std::size_t i = 0; i < maps.size() && i < 5; ++i)
        std::cerr << "    " << maps[i].first << " MiB " << maps[i].second << "\n";
}

// The PSS of a process and all its descendants, in MiB; each process's
// share goes to stderr.
double tree_pss_mib(pid_t root) {
    // PSS splits each shared page among the processes that map it, so adding up the tree does not
    // count shared libraries once per process. A process whose rollup cannot be read adds 0.
    double kib = 0;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        double own = 0;
        for (std::string line; std::getline(rollup, line);) {
            if (line.rfind("Pss:", 0) == 0) own = std::stod(line.substr(4));
        }
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        std::cerr << "  pss " << name << " (" << pid << "): " << own / 1024 << " MiB\n";
        kib += own;
        if (pid == root) largest_mappings(pid);
        for (pid_t child : children_of(pid)) todo.push_back(child);
    }
    return kib / 1024;
}

// User and system CPU seconds the process has used so far (all its threads).
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // The text after the name starts at field 3, the state, hence the first index; user and system
    // time are fields 14 and 15, in clock ticks. At 100 ticks a second, 150 + 50 ticks make 2.0 s.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The teacher ends control; returns once the screen track is gone.
bool teacher_revokes(LessonSession& s) {
    // Marked before the message goes out, so an offer that comes back at once is still found by
    // the wait.
    const auto mark = s.media->mark();
    s.teacher_sends({{"t", "consent_revoke"}, {"seq", 1}, {"ts", 1}});
    return s.media->wait_for([](const json& e) { return e["ev"] == "offer" && e["video_sending"] == 0; }, mark)
        .has_value();
}

// One timed round, which needs sharing to be active on entry and leaves it active again for the
// next. The memory and thread counts are taken after the packet has arrived and do not enter the
// manual time.
void revoke_and_regrant(benchmark::State& state) {
    LessonSession& s = *g_session;
    if (!teacher_revokes(s)) {
        state.SkipWithError("the teacher's revoke did not end sharing");
        return;
    }
    // A fresh mark after the revoke, so a track_rtp event from the earlier sharing cannot pass for
    // the new one.
    const auto mark = s.media->mark();
    if (auto error = s.grant_control("B-" + std::to_string(++g_grants)); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto rtp = s.media->wait_for([](const json& e) { return e["ev"] == "track_rtp"; }, mark);
    if (!rtp || !rtp->contains("t")) {
        state.SkipWithError("no first RTP packet");
        return;
    }
    // Both stamps are in milliseconds and the library wants seconds: a gap of 850 ms is reported
    // as 0.85.
    state.SetIterationTime(static_cast<double>((*rtp)["t"].get<std::int64_t>() - s.allowed_at_ms) / 1000.0);
    state.counters["pss_after_grant_mib"] = tree_pss_mib(s.app_pid());
    int threads = -2;  // "." and ".."
    if (DIR* dir = opendir(("/proc/" + std::to_string(s.app_pid()) + "/task").c_str())) {
        while (readdir(dir)) ++threads;
        closedir(dir);
    }
    state.counters["threads_after_grant"] = threads;
}

void BM_AllowToFirstRtp(benchmark::State& state) {
    for (auto _ : state) revoke_and_regrant(state);
}

void BM_TeacherMessageToXEvent(benchmark::State& state) {
    LessonSession& s = *g_session;
    std::vector<double> ms;
    int seq = 100;
    for (auto _ : state) {
        // 37 and 61 share no factor with 100, so each coordinate takes 100 different values before
        // repeating and successive moves land far apart. i = 0 gives (0.65, 0.1), i = 1 gives
        // (0.761, 0.588).
        for (int i = 0; i < 200; ++i) {
            // Right of the main window, which sits in the middle of the screen.
            const double fx = 0.65 + 0.3 * ((i * 37) % 100) / 100.0, fy = 0.1 + 0.8 * ((i * 61) % 100) / 100.0;
            // The count before sending is also the index of the first motion that arrives
            // afterwards, which is how the latency below finds its event.
            const auto before = s.desktop->seen().motions.size();
            const auto sent = wall_us();
            s.teacher_sends({{"t", "mousemove"}, {"x", fx}, {"y", fy}, {"seq", ++seq}, {"ts", 1}});
            StudentDesktop::Seen seen;
            if (!eventually([&] {
                    seen = s.desktop->seen();
                    return seen.motions.size() > before;
                })) {
                state.SkipWithError("a pointer move never arrived");
                return;
            }
            // Uses the time recorded with the motion, not the moment the polling noticed it, so
            // the polling interval does not inflate the result.
            ms.push_back(static_cast<double>(seen.motion_times_us[before] - sent) / 1000.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    state.counters["median_ms"] = percentile(ms, 0.5);
    state.counters["p99_ms"] = percentile(ms, 0.99);
}

void BM_CpuWhileSharing(benchmark::State& state) {
    LessonSession& s = *g_session;
    static const char* levels[] = {"smooth", "balanced", "sharp"};
    const char* level = levels[state.range(0)];
    s.teacher_sends({{"t", "quality"}, {"level", level}, {"seq", 1}, {"ts", 1}});
    s.desktop->animate(true);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the republished track settles
    for (auto _ : state) {
        const double before = cpu_seconds(s.app_pid());
        std::this_thread::sleep_for(std::chrono::seconds(10));
        // Percent of one core: 2.5 CPU seconds over the 10 s make 25, and several busy threads can
        // exceed 100. Only the program's own process counts here, without the children that the
        // PSS figures include.
        state.counters["cpu_percent"] = (cpu_seconds(s.app_pid()) - before) / 10.0 * 100.0;
    }
    s.desktop->animate(false);
    state.SetLabel(level);
}

// Whether sharing a changing screen holds its memory steady.
void BM_MemoryOverAMinuteOfSharing(benchmark::State& state) {
    LessonSession& s = *g_session;
    s.desktop->animate(true);
    for (auto _ : state) {
        const double start = tree_pss_mib(s.app_pid());
        // The peak begins at the first reading, so it is never below the start. It is the highest
        // of seven samples ten seconds apart; a spike between two of them goes unseen.
        double peak = start, last = start;
        for (int i = 0; i < 6; ++i) {
            std::this_thread::sleep_for(std::chrono::seconds(10));
            last = tree_pss_mib(s.app_pid());
            peak = std::max(peak, last);
        }
        state.counters["pss_start_mib"] = start;
        state.counters["pss_peak_mib"] = peak;
        state.counters["pss_end_mib"] = last;
    }
    s.desktop->animate(false);
}

void BM_MemoryWithWindowsOpen(benchmark::State& state) {
    LessonSession& s = *g_session;
    for (auto _ : state) {
        // Read first, while the sharing left by the earlier benchmarks is still on; the revoke
        // below ends it.
        state.counters["pss_sharing_mib"] = tree_pss_mib(s.app_pid());  // main, bar and frame
        // A second request while sharing is ignored: end control, then ask again
        // and read with the consent window open.
        teacher_revokes(s);
        s.push("control_request", {{"lessonId", kLesson}, {"controllerUserId", kTeacher},
                                   {"controllerName", "Pani Nowak"}, {"requestId", "M-1"}, {"timeoutSec", 60}});
        eventually([&] { return s.probe.find_window(kConsentTitle).has_value(); });
        std::this_thread::sleep_for(std::chrono::seconds(2));
        state.counters["pss_consent_mib"] = tree_pss_mib(s.app_pid());  // main and consent
    }
}

}  // namespace
}  // namespace tavrin::test

int main(int argc, char** argv) {
    using namespace tavrin::test;
    // Comes before the session starts, because child processes inherit the network namespace of
    // the process that creates them.
    const std::string netns = tavrin::testing::enter_network_namespace();
    tavrin::testing::g_netns_problem = netns;
    benchmark::Initialize(&argc, argv);
    if (auto missing = LessonSession::missing_prerequisite(); !missing.empty()) {
        std::cerr << "lesson_road_bench: " << missing << "\n";
        return 2;
    }
    LessonSession session;
    if (auto error = session.start(); !error.empty()) {
        std::cerr << "lesson_road_bench: " << error << "\n";
        return 1;
    }
    // The benchmarks expect sharing to be on already, the first of them opening with a revoke, so
    // control is granted once here.
    if (auto error = session.grant_control("B-0"); !error.empty()) {
        std::cerr << "lesson_road_bench: " << error << "\n";
        return 1;
    }
    g_session = &session;
    // The iteration count is fixed because every iteration is a full revoke and grant; otherwise
    // the library would pick the number itself to fill its minimum time.
    benchmark::RegisterBenchmark("AllowToFirstRtp", BM_AllowToFirstRtp)->UseManualTime()->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    // One iteration holds all 200 moves, with pauses between them, so the median and p99 counters
    // are the result and the iteration's own time is not.
    benchmark::RegisterBenchmark("TeacherMessageToXEvent", BM_TeacherMessageToXEvent)->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CpuWhileSharing1080p", BM_CpuWhileSharing)->DenseRange(0, 2)->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("MemoryOverAMinuteOfSharing", BM_MemoryOverAMinuteOfSharing)->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    // Registered last because it ends with sharing stopped and request M-1 unanswered, a state the
    // other benchmarks could not start from.
    benchmark::RegisterBenchmark("MemoryWithWindowsOpen", BM_MemoryWithWindowsOpen)->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
