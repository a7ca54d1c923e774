// One instance per user: an flock on "<app_id>.lock" decides who runs; the
// winner listens on "<app_id>.sock" beside it, and a later start sends its
// argv and cwd there as one JSON line and waits for "ok".
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/log/log.h"
#include "lib/log/panic.h"

namespace tavrin::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "tavrin_desktop_lib::single_instance";
// The limit counts the bytes before the newline, so the longest accepted line is 65,535 bytes. It
// bounds what one client can make the listener buffer.
constexpr std::size_t kMaxLine = 64 * 1024;
constexpr std::size_t kMaxConnections = 16;
// Caps the hand-overs kept while no callback is registered; deliver() drops later ones with a
// warning.
constexpr std::size_t kMaxPending = 16;
// A client that sends nothing is dropped after this; others are served meanwhile.
constexpr auto kClientReadTimeout = 2s;
// The primary may hold the lock before its socket listens.
constexpr auto kConnectRetryFor = 2s;
// With a 2 s window and 50 ms pauses, a start makes roughly 40 attempts at most before it gives
// up.
constexpr auto kConnectRetryStep = 50ms;
constexpr auto kAckTimeout = 5s;
constexpr std::string_view kAck = "ok\n";

// Sole owner of a descriptor, with -1 meaning none. Moving leaves -1 in the source, so each
// descriptor is closed once, by whichever object holds it last.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        // Without this test a self-move would close the descriptor in reset() and then keep only
        // -1.
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        // Clearing the number matters because the kernel reuses it: a second close could hit an
        // unrelated file opened since.
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The error number is a parameter so that a caller can save errno before a cleanup call such as
// unlink overwrites it.
Error os_error(std::string_view what, int err) {
    return Error(std::string(what) + ": " + std::system_category().message(err));
}

// The id becomes both a folder name and the stem of two file names. A slash would lead into
// another folder, ".." would name the cache's parent, and a NUL byte would cut the path short in
// the system calls.
Status check_app_id(const std::string& app_id) {
    if (app_id.empty() || app_id == "." || app_id == ".." || app_id.find('/') != std::string::npos ||
        app_id.find('\0') != std::string::npos) {
        return Error("single-instance: invalid application id");
    }
    return {};
}

// A folder of this user that no one else may write: a real folder (no
// symlink), owned by us, closed to group and others.
bool is_private_folder(const struct stat& st) {
    // Only the write bits for group and others are tested: 0755 passes (0755 & 022 is 0), while
    // 0775 fails (it leaves 020).
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

// The user's cache folder: $XDG_CACHE_HOME, else ~/.cache.
std::optional<std::string> cache_home() {
    // A relative value is treated as unset, since the result would depend on the folder the
    // process was started in, and two starts could then miss each other's lock.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') return std::string(xdg);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home) + "/.cache";
    // The account database answers when HOME is unset or relative. The name is copied into a
    // string at once because getpwuid returns storage that a later call may overwrite.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        return std::string(pw->pw_dir) + "/.cache";
    }
    return std::nullopt;
}

// $XDG_RUNTIME_DIR when it is this user's private folder, else
// "<cache>/<app_id>", made 0700. Never a fixed name in a shared folder such
// as /tmp: another user could make it first and keep us from starting.
Result<std::string> runtime_folder(const std::string& app_id) {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
        struct stat st {};
        if (::stat(xdg, &st) == 0 && is_private_folder(st)) return std::string(xdg);
    }
    auto cache = cache_home();
    if (!cache) return Error("single-instance: no runtime folder (XDG_RUNTIME_DIR) and no home folder");
    std::error_code ec;
    std::filesystem::create_directories(*cache, ec);
    if (ec) return Error("single-instance: cannot create " + *cache + ": " + ec.message());
    const std::string folder = *cache + "/" + app_id;
    // An existing entry is no error yet; the checks below decide whether it can be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return os_error("single-instance: cannot create " + folder, errno);
    }
    struct stat st {};
    // lstat looks at the entry itself, so a symlink under this name fails the folder test even if
    // it points to a folder of this user.
    if (::lstat(folder.c_str(), &st) != 0) return os_error("single-instance: cannot inspect " + folder, errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return Error("single-instance: " + folder + " is not a private folder of this user");
    }
    // This mask is stricter than the one for the runtime folder: it covers read and search bits
    // too. A folder found as 0755 leaves 055 and is reduced to 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return os_error("single-instance: cannot restrict " + folder, errno);
    }
    return folder;
}

Result<sockaddr_un> socket_address(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An equal length is refused too, because one byte must stay for the terminating NUL, which
    // the zeroed struct supplies. With Linux's 108-byte sun_path the longest usable path is 107
    // bytes.
    if (path.size() >= sizeof(addr.sun_path)) return Error("single-instance: socket path too long: " + path);
    std::copy(path.begin(), path.end(), addr.sun_path);
    return addr;
}

// JSON escapes newlines inside strings, so an argument that contains one still travels on a single
// line. The only raw newline is the one appended at the end, and the receiver splits on it.
std::string encode(const SecondStart& start) {
    nlohmann::json j = nlohmann::json::object();
    j["argv"] = start.argv;
    j["cwd"] = start.cwd;
    // Arguments are bytes on Linux; invalid UTF-8 is replaced rather than refused.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The reason is a kind only: the line itself may carry anything and is never logged.
std::optional<SecondStart> decode(std::string_view line, std::string& reason) {
    // With exceptions turned off, bad input comes back as a discarded value, so a malformed line
    // cannot throw on the listener thread.
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) {
        reason = "not JSON";
        return std::nullopt;
    }
    if (!j.is_object()) {
        reason = "not an object";
        return std::nullopt;
    }
    auto argv = j.find("argv");
    auto cwd = j.find("cwd");
    if (argv == j.end() || !argv->is_array()) {
        reason = "\"argv\" missing or not a list";
        return std::nullopt;
    }
    if (cwd == j.end() || !cwd->is_string()) {
        reason = "\"cwd\" missing or not a string";
        return std::nullopt;
    }
    SecondStart start;
    // One non-string entry rejects the whole hand-over, so a callback never sees a shortened
    // argument list.
    for (const auto& a : *argv) {
        if (!a.is_string()) {
            reason = "\"argv\" holds a non-string";
            return std::nullopt;
        }
        start.argv.push_back(a.get<std::string>());
    }
    start.cwd = cwd->get<std::string>();
    return start;
}

// Holds the lock for as long as it lives and serves clients on its own thread. That thread alone
// touches the connections; mu_ guards just callback_ and pending_, which callers of
// on_second_start share with it.
class LinuxSingleInstance final : public SingleInstance {
public:
    LinuxSingleInstance(Fd lock, Fd listener, Fd wake, std::string socket_path)
        : lock_(std::move(lock)),
          listener_(std::move(listener)),
          wake_(std::move(wake)),
          socket_path_(std::move(socket_path)) {
        // Started in the body, once every member is initialised, because run() uses them right
        // away. If the thread cannot be created, the std::system_error goes to become_primary.
        thread_ = std::thread([this] { run(); });
    }

    ~LinuxSingleInstance() override {
        // An eventfd takes an 8-byte value. Nothing reads it back, so it stays readable and run()
        // sees the stop request even if it was not yet waiting in poll. The join waits for a
        // callback in progress, so the object must not be destroyed from a callback on the
        // listener thread.
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
        if (thread_.joinable()) thread_.join();
        // Unlink while the lock is still held, so a successor's socket is never removed.
        ::unlink(socket_path_.c_str());
        listener_.reset();
        // Released last: from here on another process can win the lock and bind the same path.
        lock_.reset();
    }

    // Hand-overs that were waiting run on the caller's thread, later ones on the listener thread.
    // The queue is swapped out under the mutex but the callbacks run after it is released, so a
    // callback may itself call on_second_start without deadlock. An empty function unregisters,
    // and later hand-overs queue again.
    void on_second_start(std::function<void(SecondStart)> callback) override {
        std::vector<SecondStart> pending;
        {
            std::lock_guard lock(mu_);
            callback_ = callback;
            pending.swap(pending_);
        }
        if (!callback) return;
        for (auto& start : pending) invoke(callback, std::move(start));
    }

private:
    // One accepted client. The deadline is set at accept and not extended by arriving bytes, so
    // sending slowly does not keep a slot. Finished entries are only marked done, which keeps the
    // indexes stable while run() walks the list.
    struct Connection {
        Fd fd;
        std::string buffer;
        Clock::time_point deadline;
        bool done = false;
    };

    // An exception leaving the listener thread's function would end the process through
    // std::terminate. Catching it per call also lets the remaining queued hand-overs go on after
    // one fails.
    static void invoke(const std::function<void(SecondStart)>& callback, SecondStart start) {
        try {
            callback(std::move(start));
        } catch (const std::exception& e) {
            log::error(kTarget, "single-instance: hand-over callback failed", {{"err", e.what()}});
        }
    }

    // Hand-overs that arrive before a callback is registered wait for it.
    void deliver(SecondStart start) {
        std::function<void(SecondStart)> callback;
        {
            std::lock_guard lock(mu_);
            if (!callback_) {
                if (pending_.size() < kMaxPending) {
                    pending_.push_back(std::move(start));
                } else {
                    log::warn(kTarget, "single-instance: too many hand-overs waiting, one dropped");
                }
                return;
            }
            // Copied so that the call happens without the mutex, and so that replacing the
            // callback meanwhile does not destroy the one being run.
            callback = callback_;
        }
        invoke(callback, std::move(start));
    }

    void run() {
        set_thread_name("tavrin-instance");
        std::vector<Connection> connections;
        std::vector<pollfd> fds;
        for (;;) {
            // The poll set is rebuilt each round with a fixed layout: entry 0 is the wake
            // descriptor, entry 1 the listener, and connection i sits at i + 2.
            fds.clear();
            fds.push_back({wake_.get(), POLLIN, 0});
            fds.push_back({listener_.get(), POLLIN, 0});
            auto next_deadline = Clock::time_point::max();
            for (const auto& c : connections) {
                fds.push_back({c.fd.get(), POLLIN, 0});
                next_deadline = std::min(next_deadline, c.deadline);
            }
            int timeout_ms = -1;
            if (!connections.empty()) {
                // Rounded up so that 0.4 ms left becomes a 1 ms wait; rounding down would give 0
                // and spin until the deadline. The clamp below matters because poll takes a
                // negative timeout as "wait forever", which is wanted only when there is no
                // connection.
                auto left = std::chrono::ceil<std::chrono::milliseconds>(next_deadline - Clock::now());
                timeout_ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
            }
            if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
                if (errno == EINTR) continue;
                log::error(kTarget, "single-instance: listener stopped",
                           {{"err", std::system_category().message(errno)}});
                return;
            }
            // Stopping comes before any client work, so open connections are dropped unanswered.
            if (fds[0].revents != 0) return;

            const auto now = Clock::now();
            for (std::size_t i = 0; i < connections.size(); ++i) {
                auto& c = connections[i];
                // Served before the deadline test, so a complete line that is already readable
                // still counts even if its time has just run out.
                if (fds[i + 2].revents != 0) serve(c);
                if (!c.done && now >= c.deadline) {
                    log::warn(kTarget, "single-instance: client sent no complete line in time, dropped");
                    c.done = true;
                }
            }
            std::erase_if(connections, [](const Connection& c) { return c.done; });

            // New clients are taken last: they have no entry in fds, so appending them before the
            // loop above would break the i + 2 mapping. Erasing first also frees slots for them.
            if (fds[1].revents != 0) accept_all(connections);
        }
    }

    void accept_all(std::vector<Connection>& connections) {
        for (;;) {
            Fd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd.valid()) {
                // ECONNABORTED means that one client left before it was accepted; others may still
                // be queued.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // EAGAIN: nothing more waiting
            }
            ucred peer{};
            socklen_t len = sizeof peer;
            // The kernel supplies the peer's user id, so the client cannot choose it. This user
            // and root are admitted; on refusal, fd goes out of scope and closes the connection.
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 ||
                (peer.uid != ::getuid() && peer.uid != 0)) {
                log::warn(kTarget, "single-instance: connection of another user refused");
                continue;
            }
            if (connections.size() >= kMaxConnections) {
                log::warn(kTarget, "single-instance: too many open connections, one refused");
                continue;
            }
            connections.push_back({std::move(fd), {}, Clock::now() + kClientReadTimeout, false});
        }
    }

    // Reads what is available without blocking. A partial line stays in the buffer until poll
    // reports more, so a slow client does not hold up the others.
    void serve(Connection& c) {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(c.fd.get(), chunk, sizeof chunk, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                c.done = true;
                return;
            }
            if (n == 0) {
                log::warn(kTarget, "single-instance: client closed before a complete line");
                c.done = true;
                return;
            }
            c.buffer.append(chunk, static_cast<std::size_t>(n));
            const auto end = c.buffer.find('\n');
            // A newline at index 65,535 is still accepted, one at 65,536 is not and falls to the
            // length check below. Only the first line of a connection is used; bytes after it are
            // ignored.
            if (end != std::string::npos && end < kMaxLine) {
                handle_line(c, std::string_view(c.buffer).substr(0, end));
                c.done = true;
                return;
            }
            if (c.buffer.size() >= kMaxLine) {
                log::warn(kTarget, "single-instance: hand-over line too long, ignored",
                          {{"limit", kMaxLine}});
                c.done = true;
                return;
            }
        }
    }

    // A malformed line gets no answer. The connection is closed when run() erases it, and the
    // sender, finding no "ok", reports a refusal.
    void handle_line(Connection& c, std::string_view line) {
        std::string reason;
        auto start = decode(line, reason);
        if (!start) {
            log::warn(kTarget, "single-instance: malformed hand-over ignored", {{"reason", reason}});
            return;
        }
        // When a callback is registered, this returns only after it has finished. Its running time
        // therefore counts against the sender's 5 s wait for the answer.
        deliver(std::move(*start));
        // The sender waits for this; a lost answer only costs it an error exit.
        [[maybe_unused]] auto n = ::send(c.fd.get(), kAck.data(), kAck.size(), MSG_NOSIGNAL);
    }

    // The flock lasts as long as this descriptor stays open. The kernel drops it when the process
    // dies, so a crash leaves no stale lock.
    Fd lock_;
    Fd listener_;
    Fd wake_;
    std::string socket_path_;
    std::mutex mu_;
    std::function<void(SecondStart)> callback_;
    std::vector<SecondStart> pending_;
    std::thread thread_;
};

// Call only with the flock held: it removes whatever lies at the socket path, which would
// otherwise cut off a running primary. On success the lock passes to the returned instance.
Result<std::unique_ptr<SingleInstance>> become_primary(Fd lock, const std::string& socket_path) {
    auto addr = socket_address(socket_path);
    if (!addr) return addr.error();
    // A socket file left by a killed primary would make bind fail.
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
        return os_error("single-instance: cannot remove old socket " + socket_path, errno);
    }
    // Non-blocking, because accept_all loops until the call reports EAGAIN; a blocking listener
    // would hang the thread there.
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid()) return os_error("single-instance: socket", errno);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0) {
        return os_error("single-instance: cannot bind " + socket_path, errno);
    }
    // Done between bind and listen, so no client can connect before the mode is narrowed. A start
    // that tries in this gap gets ECONNREFUSED and retries.
    if (::chmod(socket_path.c_str(), 0600) != 0) {
        const int err = errno;
        ::unlink(socket_path.c_str());
        return os_error("single-instance: cannot restrict " + socket_path, err);
    }
    if (::listen(listener.get(), 16) != 0) {
        const int err = errno;
        ::unlink(socket_path.c_str());
        return os_error("single-instance: listen", err);
    }
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) {
        const int err = errno;
        ::unlink(socket_path.c_str());
        return os_error("single-instance: eventfd", err);
    }
    // The instance's destructor does not run when its constructor throws, so the handler has to
    // remove the socket file itself.
    try {
        std::unique_ptr<SingleInstance> instance = std::make_unique<LinuxSingleInstance>(
            std::move(lock), std::move(listener), std::move(wake), socket_path);
        return Result<std::unique_ptr<SingleInstance>>(std::move(instance));
    } catch (const std::system_error& e) {
        ::unlink(socket_path.c_str());
        return Error(std::string("single-instance: cannot start listener: ") + e.what());
    }
}

// Delivered: true. Nobody listening (yet): false, worth another try.
Result<bool> try_hand_over(const sockaddr_un& addr, const std::string& line) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return os_error("single-instance: socket", errno);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // No socket file yet, or a file nobody listens on. Nothing has been sent at this point, so
        // retrying cannot deliver the same start twice; failures after connecting are returned as
        // errors instead.
        if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) return false;
        return os_error("single-instance: cannot reach the running instance", errno);
    }
    timeval tv{};
    // Only whole seconds are carried over: 1500 ms would become 1 s, and anything under a second
    // would become 0, which means no timeout at all.
    tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kAckTimeout).count();
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("single-instance: cannot send to the running instance", errno);
        }
        // send may take only part of the line: if 4,096 of 10,000 bytes go out, the next round
        // sends the remaining 5,904.
        rest.remove_prefix(static_cast<std::size_t>(n));
    }

    std::string answer;
    char chunk[16];
    // Stops at the first newline or once 64 bytes have arrived, so a peer that never ends its line
    // cannot keep this loop running.
    while (answer.find('\n') == std::string::npos && answer.size() < 64) {
        const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return Error("single-instance: the running instance did not answer");
            }
            return os_error("single-instance: no answer from the running instance", errno);
        }
        if (n == 0) break;
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    if (answer.rfind(kAck, 0) != 0) return Error("single-instance: the running instance refused the hand-over");
    return true;
}

}  // namespace

Result<AcquireResult> acquire_single_instance(const std::string& app_id, const SecondStart& self) {
    if (auto ok = check_app_id(app_id); !ok) return ok.error();
    auto folder = runtime_folder(app_id);
    if (!folder) return folder.error();
    const std::string lock_path = *folder + "/" + app_id + ".lock";
    const std::string socket_path = *folder + "/" + app_id + ".sock";
    // Checked before the lock is touched, so a path that is too long fails the same way whichever
    // role this process would get.
    auto addr = socket_address(socket_path);
    if (!addr) return addr.error();

    // Close-on-exec: a restart by exec must find the lock free.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid()) return os_error("single-instance: cannot open " + lock_path, errno);

    const std::string line = encode(self);
    const auto give_up = Clock::now() + kConnectRetryFor;
    for (;;) {
        // Every round tries the lock again before the socket, so if the primary exits while this
        // start is waiting, this process takes over. The lock is moved away here, but both
        // outcomes return, so the loop never reuses it.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto instance = become_primary(std::move(lock), socket_path);
            if (!instance) return instance.error();
            log::debug(kTarget, "single-instance: this process is the primary", {{"socket", socket_path}});
            return AcquireResult{InstanceRole::Primary, std::move(*instance)};
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return os_error("single-instance: cannot lock " + lock_path, errno);

        auto delivered = try_hand_over(*addr, line);
        if (!delivered) return delivered.error();
        if (*delivered) return AcquireResult{InstanceRole::HandedOver, nullptr};
        // Tested after an attempt, so at least one is always made. The window limits retries only;
        // time spent waiting for an answer inside try_hand_over comes on top.
        if (Clock::now() >= give_up) {
            return Error("single-instance: another instance holds the lock but does not answer; "
                         "end it or wait for it, then start again");
        }
        std::this_thread::sleep_for(kConnectRetryStep);
    }
}

}  // namespace tavrin::platform
