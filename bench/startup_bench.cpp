// Process start to first paint of the main window, and the memory (PSS) of
// the whole process tree with the main window open. Run under an X server:
// bench/startup.sh starts one.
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

long pss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value;
    std::string unit;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value >> unit;
            return value;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

long tree_pss_kib(pid_t root) {
    long total = pss_kib(root);
    for (pid_t child : children_of(root)) total += tree_pss_kib(child);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    X11Probe probe;
    if (!probe.connected()) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    std::vector<double> first_paint_ms, pss_mib;
    for (int i = 0; i < runs; ++i) {
        auto root = fs::temp_directory_path() / ("tavrin-bench-" + std::to_string(i));
        fs::remove_all(root);
        for (auto sub : {"home", "state", "run"}) fs::create_directories(root / sub);
        fs::permissions(root / "run", fs::perms::owner_all);
        std::map<std::string, std::string> env{{"HOME", (root / "home").string()},
                                               {"XDG_STATE_HOME", (root / "state").string()},
                                               {"XDG_RUNTIME_DIR", (root / "run").string()},
                                               {"NO_AT_BRIDGE", "1"}};
        auto start = steady_clock::now();
        ChildProcess app({TAVRIN_DESKTOP_EXE}, {.env = env,
                                                 .cwd = root.string(),
                                                 .stdout_path = (root / "out").string(),
                                                 .stderr_path = (root / "err").string()});
        std::optional<double> painted;
        while (!painted && steady_clock::now() - start < seconds(30)) {
            if (auto w = probe.find_window("Zadivavo Tavrin")) {
                if (auto g = probe.geometry(*w); g && has_lime_pixel(probe.grab(*g)))
                    painted = duration<double, std::milli>(steady_clock::now() - start).count();
            }
            if (!painted) std::this_thread::sleep_for(milliseconds(5));
        }
        if (!painted) {
            std::fprintf(stderr, "run %d: no paint within 30 s\n", i);
            return 1;
        }
        std::this_thread::sleep_for(seconds(2));  // let the page settle before measuring memory
        first_paint_ms.push_back(*painted);
        pss_mib.push_back(tree_pss_kib(app.pid()) / 1024.0);
        kill(app.pid(), SIGTERM);
        app.wait_for(seconds(5));
        fs::remove_all(root);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("runs: %d\n", runs);
    std::printf("start to first paint: median %.0f ms (min %.0f, max %.0f)\n", median(first_paint_ms),
                *std::min_element(first_paint_ms.begin(), first_paint_ms.end()),
                *std::max_element(first_paint_ms.begin(), first_paint_ms.end()));
    std::printf("process tree PSS with the main window open: median %.0f MiB\n", median(pss_mib));
    return 0;
}
