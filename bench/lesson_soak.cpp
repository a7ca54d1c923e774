// A long lesson in a few minutes: the real program, as the end-to-end tests
// run it, goes through N cycles of grant, share, two quality changes (each a
// republished screen track) and the teacher's revoke; every few cycles the
// media server drops the room while the screen is shared, and the platform
// cuts the push channel. After each cycle the program's PSS and thread count
// are printed; at the end they are compared with the first cycle's.
// With --smaps DIR each cycle's /proc/PID/smaps is kept as DIR/cycle-N.smaps,
// to compare mapping by mapping where the memory that stays lies.
// Run as root: bench/lesson_soak.sh [build-folder] [--cycles N] [--drop-every K] [--smaps DIR].
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lesson_e2e/lesson_session.h"
#include "support/eventually.h"
#include "support/netns.h"

namespace tavrin::test {
namespace {

using json = nlohmann::json;

// One "Name: value kB"-style line of a /proc file, as a number.
double proc_field(pid_t pid, const std::string& file, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) == 0) return std::stod(line.substr(name.size() + 1));
    }
    return -1;
}

struct Usage {
    double pss_mib = 0;
    // The program's own anonymous pages (heap, stacks, the media library's
    // pools): PSS also moves with how many other processes share a library.
    double anon_mib = 0;
    int threads = 0;
};

Usage usage_of(pid_t pid) {
    return {proc_field(pid, "smaps_rollup", "Pss") / 1024, proc_field(pid, "smaps_rollup", "Anonymous") / 1024,
            static_cast<int>(proc_field(pid, "status", "Threads"))};
}

// The program's threads by name, "name×count" from the most common: where
// the threads that stay belong.
std::string thread_names(pid_t pid) {
    std::map<std::string, int> count;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        ++count[name];
    }
    std::vector<std::pair<int, std::string>> by_count;
    for (const auto& [name, n] : count) by_count.emplace_back(n, name);
    std::sort(by_count.rbegin(), by_count.rend());
    std::string out;
    for (const auto& [n, name] : by_count) out += (out.empty() ? "" : ", ") + name + "×" + std::to_string(n);
    return out;
}

// After a share ends the media library lets its encoder threads go within a
// moment; waits until the count has stopped falling for a second.
Usage settled_usage(pid_t pid) {
    Usage last = usage_of(pid);
    for (int steady = 0, i = 0; steady < 4 && i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const Usage now = usage_of(pid);
        steady = now.threads == last.threads ? steady + 1 : 0;
        last = now;
    }
    return last;
}

std::string change_quality(LessonSession& s, const char* level, int seq) {
    const auto mark = s.media->mark();
    s.teacher_sends({{"t", "quality"}, {"level", level}, {"seq", seq}, {"ts", 1}});
    // A republished track is a track of its own at the teacher's side.
    if (!s.media->wait_for([](const json& e) { return e["ev"] == "vp8_frame"; }, mark)) {
        return std::string("no picture after the change to ") + level + "\n" + s.peer_events(mark);
    }
    return "";
}

std::string teacher_revokes(LessonSession& s, int seq) {
    const auto mark = s.media->mark();
    s.teacher_sends({{"t", "consent_revoke"}, {"seq", seq}, {"ts", 1}});
    if (!s.media->wait_for([](const json& e) { return e["ev"] == "offer" && e["video_sending"] == 0; }, mark)) {
        return "the teacher's revoke did not end sharing\n" + s.peer_events(mark);
    }
    return "";
}

// A room dropped while sharing: the program joins again and, its consent
// still active, resumes the share in the new room.
std::string drop_room_while_sharing(LessonSession& s) {
    const auto mark = s.media->mark();
    if (auto error = s.drop_room(); !error.empty()) return error;
    auto joined = s.media->wait_for([](const json& e) { return e["ev"] == "joined"; }, mark);
    if (!joined) return "the new room was never joined";
    // Recordings are named <prefix>.<session>.<track>.ivf.
    const std::string of_session = "." + std::to_string((*joined)["session"].get<int>()) + ".";
    if (!s.media->wait_for(
            [&](const json& e) {
                return e["ev"] == "vp8_frame" && e["file"].get<std::string>().find(of_session) != std::string::npos;
            },
            mark)) {
        return "the share did not resume in the new room\n" + s.peer_events(mark);
    }
    return "";
}

std::string one_cycle(LessonSession& s, int cycle, int drop_every, Usage& sharing) {
    int seq = cycle * 10;
    if (auto error = s.grant_control("SOAK-" + std::to_string(cycle)); !error.empty()) return "grant: " + error;
    for (const char* level : {"sharp", "smooth"}) {
        if (auto error = change_quality(s, level, ++seq); !error.empty()) return "quality: " + error;
    }
    const bool drops = drop_every > 0 && cycle % drop_every == 0;
    if (drops) {
        if (auto error = drop_room_while_sharing(s); !error.empty()) return "room drop: " + error;
    }
    sharing = settled_usage(s.app_pid());
    if (auto error = teacher_revokes(s, ++seq); !error.empty()) return "revoke: " + error;
    if (drops) {
        if (auto error = s.drop_push(); !error.empty()) return "push drop: " + error;
    }
    return "";
}

void keep_smaps(pid_t pid, const std::filesystem::path& dir, int cycle) {
    // /proc files report no size, so they are streamed rather than copied.
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::ofstream out(dir / ("cycle-" + std::to_string(cycle) + ".smaps"));
    if (!(out << in.rdbuf())) std::cerr << "lesson_soak: could not keep the smaps of cycle " << cycle << "\n";
}

int run(int cycles, int drop_every, const std::filesystem::path& smaps_dir) {
    LessonSession session;
    if (auto error = session.start(); !error.empty()) {
        std::cerr << "lesson_soak: " << error << "\n";
        return 1;
    }
    std::cout << std::fixed << std::setprecision(1);
    std::cout << "cycle  pss_mib  anon_mib  threads  sharing_pss_mib  sharing_threads  drops\n";
    Usage first;
    Usage last;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        Usage sharing;
        if (auto error = one_cycle(session, cycle, drop_every, sharing); !error.empty()) {
            std::cerr << "lesson_soak: cycle " << cycle << ": " << error << "\n";
            return 1;
        }
        if (::kill(session.app_pid(), 0) != 0) {
            std::cerr << "lesson_soak: the program is gone after cycle " << cycle << "\n";
            return 1;
        }
        last = settled_usage(session.app_pid());
        if (cycle == 1) first = last;
        if (!smaps_dir.empty()) keep_smaps(session.app_pid(), smaps_dir, cycle);
        std::cout << std::setw(5) << cycle << std::setw(9) << last.pss_mib << std::setw(10) << last.anon_mib
                  << std::setw(9) << last.threads
                  << std::setw(17) << sharing.pss_mib << std::setw(17) << sharing.threads << "  "
                  << (drop_every > 0 && cycle % drop_every == 0 ? "room+push" : "-") << std::endl;
    }
    std::cout << "threads by name: " << thread_names(session.app_pid()) << "\n";
    const auto growth = [](double now, double then) { return (now - then) / then * 100; };
    std::cout << "after " << cycles << " cycles: pss " << growth(last.pss_mib, first.pss_mib) << "% of cycle 1's, anon "
              << growth(last.anon_mib, first.anon_mib) << "%, threads " << last.threads << " (cycle 1: " << first.threads
              << ")\n";
    return 0;
}

}  // namespace
}  // namespace tavrin::test

int main(int argc, char** argv) {
    int cycles = 20;
    int drop_every = 3;
    std::filesystem::path smaps_dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--cycles") cycles = std::atoi(argv[i + 1]);
        else if (flag == "--drop-every") drop_every = std::atoi(argv[i + 1]);
        else if (flag == "--smaps") smaps_dir = argv[i + 1];
        else {
            std::cerr << "lesson_soak: unknown option " << flag << "\n";
            return 2;
        }
    }
    if (cycles < 1) {
        std::cerr << "lesson_soak: --cycles takes a positive number\n";
        return 2;
    }
    tavrin::testing::g_netns_problem = tavrin::testing::enter_network_namespace();
    if (auto missing = tavrin::test::LessonSession::missing_prerequisite(); !missing.empty()) {
        std::cerr << "lesson_soak: " << missing << "\n";
        return 2;
    }
    return tavrin::test::run(cycles, drop_every, smaps_dir);
}
