// The single-instance hand-over line, through the running instance's own
// socket. The first byte picks the way in: even, the rest goes to the socket
// as raw bytes; odd, the rest (NUL-separated, the last part the working
// folder) is handed over by a second start. A line is delivered exactly when
// it is acknowledged, and a second start arrives as it was sent.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "lib/core/utf8.h"
#include "platform/single_instance.h"

namespace {

const std::string kAppId = "app.tavrin.fuzz";

struct Primary {
    std::unique_ptr<tavrin::platform::SingleInstance> instance;
    std::string socket_path;
    std::mutex mu;
    std::vector<tavrin::platform::SecondStart> delivered;

    std::vector<tavrin::platform::SecondStart> take() {
        std::lock_guard lock(mu);
        return std::move(delivered);
    }
};

Primary* primary = nullptr;
std::string runtime_dir;

void remove_runtime_dir() {
    for (const char* ext : {".sock", ".lock"}) ::unlink((runtime_dir + "/" + kAppId + ext).c_str());
    ::rmdir(runtime_dir.c_str());
}

// Sends the bytes, ends the sending side and reads the answer up to the close.
std::string exchange(std::string_view bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0, "socket");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    primary->socket_path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    FUZZ_CHECK(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0, "the instance does not accept");
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) break;  // the instance may stop reading after a line or at its cap
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char chunk[64];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n == 0) break;
        if (n < 0) {
            FUZZ_CHECK(errno != EAGAIN && errno != EWOULDBLOCK, "the instance neither answered nor closed");
            break;  // reset by the instance
        }
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

void raw_line(std::string_view bytes) {
    const std::string answer = exchange(bytes);
    const auto delivered = primary->take();
    if (answer == "ok\n") {
        FUZZ_CHECK(delivered.size() == 1, "acknowledged without one delivery");
    } else {
        FUZZ_CHECK(answer.empty(), "an answer other than the acknowledgement");
        FUZZ_CHECK(delivered.empty(), "delivered without an acknowledgement");
    }
}

void second_start(std::string_view rest) {
    tavrin::platform::SecondStart self;
    std::size_t start = 0;
    for (;;) {
        const auto end = rest.find('\0', start);
        if (end == std::string_view::npos) break;
        self.argv.emplace_back(rest.substr(start, end - start));
        start = end + 1;
    }
    self.cwd = std::string(rest.substr(start));

    auto acquired = tavrin::platform::acquire_single_instance(kAppId, self);
    const auto delivered = primary->take();
    if (!acquired) {
        FUZZ_CHECK(delivered.empty(), "delivered although the second start failed");
        return;
    }
    FUZZ_CHECK(acquired->role == tavrin::platform::InstanceRole::HandedOver, "a second primary");
    FUZZ_CHECK(delivered.size() == 1, "a hand-over not delivered once");
    bool valid = tavrin::is_valid_utf8(self.cwd);
    for (const auto& a : self.argv) valid = valid && tavrin::is_valid_utf8(a);
    if (valid) {
        FUZZ_CHECK(delivered[0].argv == self.argv && delivered[0].cwd == self.cwd, "a hand-over arrived changed");
    } else {
        FUZZ_CHECK(delivered[0].argv.size() == self.argv.size(), "a hand-over arrived with other arguments");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // A private runtime folder per fuzzing process.
    char dir[] = "/tmp/tavrin-fuzz-instance-XXXXXX";
    FUZZ_CHECK(::mkdtemp(dir) != nullptr, "mkdtemp");
    ::setenv("XDG_RUNTIME_DIR", dir, 1);
    runtime_dir = dir;
    std::atexit(remove_runtime_dir);
    primary = new Primary;
    primary->socket_path = std::string(dir) + "/" + kAppId + ".sock";
    auto acquired = tavrin::platform::acquire_single_instance(kAppId, {{"fuzz"}, "/"});
    FUZZ_CHECK(acquired && acquired->role == tavrin::platform::InstanceRole::Primary, "cannot become the primary");
    primary->instance = std::move(acquired->instance);
    primary->instance->on_second_start([](tavrin::platform::SecondStart start) {
        std::lock_guard lock(primary->mu);
        primary->delivered.push_back(std::move(start));
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        raw_line(rest);
    } else {
        second_start(rest);
    }
    return 0;
}
