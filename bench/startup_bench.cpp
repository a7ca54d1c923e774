// Start-up against the toolkit's floor, in one run: process start to the
// window's mapping and to its first paint, and the process tree's memory
// (PSS, private, anonymous; per process too) with the window open, for the program and for a minimal
// GTK + WebKitGTK program showing a static page from a custom scheme. The two
// alternate run by run so a noisy machine hits both alike. Run under an X
// server: bench/startup.sh starts one.
#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "x11_probe.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using tavrin::test::ChildProcess;
using tavrin::test::X11Probe;

namespace {

struct Program {
    const char* name;
    const char* exe;
    const char* title;
};

// Memory of one process (or a sum of them), in MiB.
struct Memory {
    double pss = 0;
    double private_ = 0;  // clean + dirty pages no other process maps
    double anonymous = 0;  // heaps, stacks, JavaScript: private whatever else runs on the machine
    double threads = 0;
    Memory& operator+=(const Memory& o) {
        pss += o.pss, private_ += o.private_, anonymous += o.anonymous, threads += o.threads;
        return *this;
    }
};

// The program's own process, WebKit's network process and its web process.
enum Role { kUi, kNetwork, kWeb, kRoles };
constexpr const char* kRoleNames[kRoles] = {"UI process", "network process", "web process"};

struct Sample {
    double mapped_ms = 0;
    double painted_ms = 0;
    Memory tree;
    Memory role[kRoles];
};

// The brand mark's lime ring (#cbee45); the floor's page draws one too.
bool has_lime_pixel(const std::vector<std::uint32_t>& px) {
    for (auto p : px) {
        int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        if (std::abs(r - 0xcb) < 24 && std::abs(g - 0xee) < 24 && std::abs(b - 0x45) < 40) return true;
    }
    return false;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (auto* e = readdir(d)) {
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        if (ppid == parent) out.push_back(pid);
    }
    closedir(d);
    return out;
}

std::string comm_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    std::getline(in, comm);
    return comm;
}

Memory memory_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Memory m;
    std::string key;
    while (in >> key) {
        double kib = 0;
        if (key == "Pss:" && in >> kib) m.pss = kib / 1024;
        if ((key == "Private_Clean:" || key == "Private_Dirty:") && in >> kib) m.private_ += kib / 1024;
        if (key == "Anonymous:" && in >> kib) m.anonymous = kib / 1024;
        in.ignore(1 << 20, '\n');
    }
    std::error_code ec;
    m.threads = static_cast<double>(std::distance(
        fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec), fs::directory_iterator()));
    return m;
}

// Adds the process and its descendants to the sample: WebKit's helpers by
// their names, everything else to the UI process.
void add_tree(pid_t pid, Sample& s) {
    Memory m = memory_of(pid);
    const std::string comm = comm_of(pid);
    Role role = comm.starts_with("WebKitNetwork") ? kNetwork : comm.starts_with("WebKitWebProc") ? kWeb : kUi;
    s.tree += m;
    s.role[role] += m;
    for (pid_t child : children_of(pid)) add_tree(child, s);
}

std::optional<Sample> measure(const Program& program, X11Probe& probe, int run) {
    auto root = fs::temp_directory_path() / ("tavrin-bench-" + std::to_string(getpid()) + "-" + std::to_string(run));
    fs::remove_all(root);
    for (auto sub : {"home", "state", "run"}) fs::create_directories(root / sub);
    fs::permissions(root / "run", fs::perms::owner_all);
    std::map<std::string, std::string> env{{"HOME", (root / "home").string()},
                                           {"XDG_STATE_HOME", (root / "state").string()},
                                           {"XDG_RUNTIME_DIR", (root / "run").string()},
                                           {"NO_AT_BRIDGE", "1"}};
    Sample s;
    // A window left over from another run would be taken for this one's.
    if (probe.find_window(program.title)) {
        std::fprintf(stderr, "%s: a window titled \"%s\" is already open on this display\n", program.name,
                     program.title);
        return std::nullopt;
    }
    auto start = steady_clock::now();
    auto since_start = [&] { return duration<double, std::milli>(steady_clock::now() - start).count(); };
    ChildProcess app({program.exe}, {.env = env,
                                     .cwd = root.string(),
                                     .stdout_path = (root / "out").string(),
                                     .stderr_path = (root / "err").string()});
    bool painted = false;
    while (!painted && steady_clock::now() - start < seconds(30)) {
        if (auto w = probe.find_window(program.title)) {
            if (s.mapped_ms == 0) s.mapped_ms = since_start();
            if (auto g = probe.geometry(*w); g && has_lime_pixel(probe.grab(*g))) {
                s.painted_ms = since_start();
                painted = true;
            }
        }
        if (!painted) std::this_thread::sleep_for(milliseconds(2));
    }
    if (painted) {
        std::this_thread::sleep_for(seconds(2));  // let the page settle before measuring memory
        add_tree(app.pid(), s);
    }
    kill(app.pid(), SIGTERM);
    if (!app.wait_for(seconds(5))) kill(app.pid(), SIGKILL), app.wait_for(seconds(5));
    fs::remove_all(root);
    if (!painted) {
        std::fprintf(stderr, "%s, run %d: no paint within 30 s\n", program.name, run);
        return std::nullopt;
    }
    return s;
}

struct Spread {
    double median, p25, p75, min, max;
};

Spread spread_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[static_cast<std::size_t>(q * (v.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.25), at(0.75), v.front(), v.back()};
}

template <typename Field>
std::vector<double> column(const std::vector<Sample>& samples, Field field) {
    std::vector<double> out;
    for (const auto& s : samples) out.push_back(field(s));
    return out;
}

template <typename Field>
void print_row(const char* what, const char* unit, const std::vector<Sample>& ours,
               const std::vector<Sample>& floor, Field field) {
    auto a = spread_of(column(ours, field));
    auto b = spread_of(column(floor, field));
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(field(ours[i]) / field(floor[i]));
    auto r = spread_of(ratios);
    std::printf("%-22s ours  median %6.0f %s (IQR %.0f-%.0f, min %.0f, max %.0f)\n", what, a.median, unit, a.p25,
                a.p75, a.min, a.max);
    std::printf("%-22s floor median %6.0f %s (IQR %.0f-%.0f, min %.0f, max %.0f)\n", "", b.median, unit, b.p25,
                b.p75, b.min, b.max);
    std::printf("%-22s ratio of medians %.2fx; paired ratios median %.2fx (IQR %.2f-%.2f)\n", "",
                a.median / b.median, r.median, r.p25, r.p75);
}

// Where the difference lies: medians per process, ours against the floor.
void print_roles(const std::vector<Sample>& ours, const std::vector<Sample>& floor) {
    std::printf("\nper process, medians (ours / floor): private MiB, anonymous MiB, threads\n");
    for (int r = 0; r < kRoles; ++r) {
        auto median = [r](const std::vector<Sample>& v, double Memory::*f) {
            return spread_of(column(v, [r, f](const Sample& s) { return s.role[r].*f; })).median;
        };
        std::printf("  %-16s %6.1f / %5.1f   %6.1f / %5.1f   %3.0f / %3.0f\n", kRoleNames[r],
                    median(ours, &Memory::private_), median(floor, &Memory::private_),
                    median(ours, &Memory::anonymous), median(floor, &Memory::anonymous),
                    median(ours, &Memory::threads), median(floor, &Memory::threads));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    X11Probe probe;
    if (!probe.connected()) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    // A second argument names another build of the program, to compare builds.
    const Program ours{"tavrin-desktop", argc > 2 ? argv[2] : TAVRIN_DESKTOP_EXE, "Zadivavo Tavrin"};
    const Program floor{"minimal webview", MINIMAL_WEBVIEW_EXE, "Minimal WebView"};
    // One unmeasured start each fills the page cache for both alike.
    measure(ours, probe, -1);
    measure(floor, probe, -2);
    std::vector<Sample> our_samples, floor_samples;
    for (int i = 0; i < runs; ++i) {
        // Alternate which goes first so drift of the machine hits both.
        const bool ours_first = i % 2 == 0;
        auto first = measure(ours_first ? ours : floor, probe, 2 * i);
        auto second = measure(ours_first ? floor : ours, probe, 2 * i + 1);
        if (!first || !second) return 1;
        our_samples.push_back(ours_first ? *first : *second);
        floor_samples.push_back(ours_first ? *second : *first);
    }
    std::printf("runs: %d each, alternating (floor: GTK3 + WebKitGTK 4.1, static page from a custom scheme)\n", runs);
    const char* ms = "ms";
    const char* mib = "MiB";
    print_row("start to window mapped", ms, our_samples, floor_samples, [](const Sample& s) { return s.mapped_ms; });
    print_row("start to first paint", ms, our_samples, floor_samples, [](const Sample& s) { return s.painted_ms; });
    print_row("tree PSS", mib, our_samples, floor_samples, [](const Sample& s) { return s.tree.pss; });
    print_row("tree private memory", mib, our_samples, floor_samples,
              [](const Sample& s) { return s.tree.private_; });
    // Private pages of a shared library turn shared while another program
    // maps them (other WebKit programs on a busy machine): anonymous memory
    // does not move with them.
    print_row("tree anonymous memory", mib, our_samples, floor_samples,
              [](const Sample& s) { return s.tree.anonymous; });
    print_roles(our_samples, floor_samples);
    return 0;
}
