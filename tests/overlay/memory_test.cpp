// Memory of the program with all four windows open: one web process serves
// them all, so the whole process tree stays within 400 MiB of proportional
// set size. Runs its own Xvfb.
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "x_server.h"

namespace tavrin::overlay {
namespace {

// Counted in KiB, the unit the Pss line of smaps_rollup uses: 400 * 1024 = 409600.
constexpr std::uint64_t kLimitKiB = 400 * 1024;

// Parent of every process there is.
std::map<pid_t, pid_t> parents() {
    // Built from one pass over /proc, so the result is a snapshot: processes started or ended
    // later are not reflected.
    std::map<pid_t, pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only all-digit names are processes; this also keeps std::stoi below from throwing on
        // entries such as "self".
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may exit between the directory listing and this read; it is then left out.
        if (!std::getline(stat, line)) continue;
        // The command name stands in parentheses and may itself hold spaces or ')', so the last
        // ')' ends it. For "12 (a) b) S 7" the rest is "S 7", which gives parent 7.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        out[std::stoi(name)] = ppid;
    }
    return out;
}

// The root and all its descendants in the snapshot. The map runs in pid order and a child can have
// a lower pid than its parent, so passes repeat until one adds nobody. With root 50, 70 a child of
// 50 and 60 a child of 70, the first pass adds 70, the second 60, and the third ends the loop.
std::set<pid_t> tree(pid_t root) {
    const auto parent = parents();
    std::set<pid_t> members{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, ppid] : parent) {
            if (members.contains(ppid) && members.insert(pid).second) grew = true;
        }
    }
    return members;
}

// Gives 0 when the file cannot be opened or has no "Pss:" line, so a process that has just exited
// adds nothing to the total.
std::uint64_t pss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value;
            return value;
        }
        // Drops the rest of the line, so the next key read is the first word of the following
        // line.
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

TEST(Memory, FourWindowsStayWithin400MiB) {
    tavrin::test::ChildOptions options;
    options.stdin_pipe = true;
    options.inherit_stderr = true;
    tavrin::test::ChildProcess probe({TAVRIN_MEMORY_PROBE}, options);
    ASSERT_TRUE(probe.started()) << probe.error();
    // Nothing is measured before the probe says it is ready.
    auto line = probe.read_line(std::chrono::seconds(60));
    ASSERT_EQ(line, "ready");

    std::uint64_t total = 0;
    int web_processes = 0;
    std::ostringstream parts;
    for (pid_t pid : tree(probe.pid())) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        const std::uint64_t kib = pss_kib(pid);
        total += kib;
        // The kernel cuts comm to 15 characters, so the last "s" of the process name is missing
        // here.
        if (name == "WebKitWebProces") ++web_processes;
        // Each share is rounded down to whole MiB, so the printed parts can add up to less than
        // the total.
        parts << " " << name << "=" << kib / 1024 << "MiB";
    }
    std::cout << "PSS of the program's process tree: " << total / 1024 << " MiB (" << parts.str() << " )"
              << std::endl;
    RecordProperty("pss_kib", std::to_string(total));
    EXPECT_LE(total, kLimitKiB);
    EXPECT_EQ(web_processes, 1) << "every window should share the one web process";

    probe.close_stdin();
    EXPECT_EQ(probe.exit_code(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace tavrin::overlay

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display, so the server is not started for it.
    if (!GTEST_FLAG_GET(list_tests) && !tavrin::overlay::test::XServer::start(1280, 800)) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
