// A process for the single-instance tests.
//   instance_helper APP_ID primary COUNT   acquire; print "primary"; print each
//                                           hand-over as a JSON line; exit after COUNT
//   instance_helper APP_ID second ARGS...  hand over (exit 0), or exit 3 if primary
//   instance_helper APP_ID exec-restart    acquire, then exec "APP_ID primary 1"
//   instance_helper APP_ID update-restart  acquire, print "pid N", leave a descriptor open
//                                           without close-on-exec, then restart through the
//                                           update installer into "APP_ID restarted FD"
//   instance_helper APP_ID restarted FD    print "pid N", whether FD is still open, then
//                                           run as "primary 1"
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/single_instance.h"
#include "platform/update_installer.h"

using tavrin::platform::InstanceRole;
using tavrin::platform::SecondStart;

namespace {

constexpr int kBecamePrimary = 3;

std::string current_folder() {
    std::vector<char> buf(4096);
    return ::getcwd(buf.data(), buf.size()) ? std::string(buf.data()) : std::string();
}

void print_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int run_primary(const std::string& app_id, const SecondStart& self, int count) {
    auto acquired = tavrin::platform::acquire_single_instance(app_id, self);
    if (!acquired) {
        std::fprintf(stderr, "%s\n", acquired.error().text().c_str());
        return 1;
    }
    if (acquired->role != InstanceRole::Primary) {
        print_line("not-primary");
        return 2;
    }
    std::mutex mu;
    std::condition_variable cv;
    int received = 0;
    acquired->instance->on_second_start([&](SecondStart start) {
        nlohmann::json j = {{"argv", start.argv}, {"cwd", start.cwd}};
        print_line(j.dump());
        std::lock_guard lock(mu);
        ++received;
        cv.notify_all();
    });
    print_line("primary");
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return received >= count; });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    const std::string app_id = argv[1];
    const std::string mode = argv[2];
    const SecondStart self{std::vector<std::string>(argv, argv + argc), current_folder()};

    if (mode == "primary" && argc == 4) return run_primary(app_id, self, std::atoi(argv[3]));
    if (mode == "second") {
        auto acquired = tavrin::platform::acquire_single_instance(app_id, self);
        if (!acquired) {
            std::fprintf(stderr, "%s\n", acquired.error().text().c_str());
            return 1;
        }
        return acquired->role == InstanceRole::HandedOver ? 0 : kBecamePrimary;
    }
    if (mode == "exec-restart") {
        auto acquired = tavrin::platform::acquire_single_instance(app_id, self);
        if (!acquired || acquired->role != InstanceRole::Primary) return 1;
        // Like an update restart: the instance object is never destroyed.
        std::string exe = "/proc/self/exe";
        std::vector<std::string> next{argv[0], app_id, "primary", "1"};
        std::vector<char*> args;
        for (auto& a : next) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(exe.c_str(), args.data());
        return 1;
    }
    if (mode == "update-restart") {
        auto acquired = tavrin::platform::acquire_single_instance(app_id, self);
        if (!acquired || acquired->role != InstanceRole::Primary) return 1;
        print_line("pid " + std::to_string(::getpid()));
        const int leaked = ::dup(STDERR_FILENO);  // no close-on-exec
        auto installer = tavrin::platform::UpdateInstaller::create(tavrin::platform::current_environment());
        if (!installer) return 1;
        auto failed = (*installer)->restart({argv[0], app_id, "restarted", std::to_string(leaked)});
        std::fprintf(stderr, "%s\n", failed.error().text().c_str());
        return 1;
    }
    if (mode == "restarted" && argc == 4) {
        print_line("pid " + std::to_string(::getpid()));
        const bool open = ::fcntl(std::atoi(argv[3]), F_GETFD) != -1;
        print_line(open ? "descriptor open" : "descriptor closed");
        return run_primary(app_id, self, 1);
    }
    return 64;
}
