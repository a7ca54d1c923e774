#include "support/media_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace tavrin::testing {

namespace {
constexpr auto kPatience = std::chrono::seconds(60);
}

std::unique_ptr<PeerServer> PeerServer::start(const std::string& host, std::string& error,
                                              const std::string& ivf_prefix) {
    const std::string dir = TAVRIN_LIVEKIT_SERVER_DIR;
    if (access((dir + "/node_modules/werift").c_str(), F_OK) != 0) {
        error = "the test server's packages are missing: run npm ci in " + dir;
        return nullptr;
    }
    int in[2], out[2];
    // With O_CLOEXEC the child's pipe descriptors vanish at exec; the copies dup2 puts on 0 and 1
    // do not carry the flag, so they survive as its stdin and stdout.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        error = "pipe failed";
        return nullptr;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (chdir(dir.c_str()) != 0) _exit(126);
        // Sanitizer options of the test binary mean nothing to node.
        unsetenv("LD_PRELOAD");
        if (ivf_prefix.empty()) {
            execlp("node", "node", "--no-warnings", "server.mjs", "--host", host.c_str(), static_cast<char*>(nullptr));
        } else {
            execlp("node", "node", "--no-warnings", "server.mjs", "--host", host.c_str(), "--ivf", ivf_prefix.c_str(),
                   static_cast<char*>(nullptr));
        }
        // Reached only when exec failed. _exit, unlike exit, does not run the parent's exit
        // handlers or flush its copied stdio buffers a second time.
        _exit(127);
    }
    close(in[0]);
    // While the parent held this write end itself, read_loop would never see end of file after the
    // server exits.
    close(out[1]);
    std::unique_ptr<PeerServer> server(new PeerServer());
    server->pid_ = pid;
    server->in_ = in[1];
    server->out_ = out[0];
    server->reader_ = std::thread([s = server.get()] { s->read_loop(); });
    auto listening = server->wait_for_event("listening");
    if (!listening) {
        // Returning here destroys the server object, so its destructor stops the child and joins
        // the reader.
        error = "the test server did not start";
        return nullptr;
    }
    server->port_ = (*listening)["port"].get<std::uint16_t>();
    return server;
}

PeerServer::~PeerServer() {
    if (in_ >= 0) {
        const char quit[] = "{\"cmd\":\"quit\"}\n";
        (void)!write(in_, quit, sizeof quit - 1);
        close(in_);
    }
    if (pid_ > 0) {
        // The server quits at once on "quit"; a stuck one is killed.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            // 100 polls 20 ms apart give the server about 2 seconds.
            usleep(20'000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The join comes after the child has been reaped, because its exit closes its end of the pipe
    // and so ends the reader's blocking read. out_ is closed only once the reader no longer uses
    // it.
    if (reader_.joinable()) reader_.join();
    if (out_ >= 0) close(out_);
}

void PeerServer::freeze(bool frozen) {
    if (pid_ > 0) kill(pid_, frozen ? SIGSTOP : SIGCONT);
}

void PeerServer::read_loop() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // One read may bring several lines or part of one. Whole lines are taken out and the rest
        // waits for the next read: {"a":1}, a newline and {"b" give one event and leave {"b" in
        // the buffer.
        for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
            auto line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            auto parsed = nlohmann::json::parse(line, nullptr, false);
            if (parsed.is_discarded()) continue;
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(parsed));
            changed_.notify_all();
        }
    }
    std::lock_guard lock(mutex_);
    // Lets waiters return at once when the server has gone, instead of sitting out the full
    // deadline.
    ended_ = true;
    changed_.notify_all();
}

void PeerServer::command(const nlohmann::json& cmd) {
    std::string line = cmd.dump() + "\n";
    (void)!write(in_, line.data(), line.size());
}

std::optional<nlohmann::json> PeerServer::wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                                   std::size_t from) {
    std::unique_lock lock(mutex_);
    std::size_t seen = from;
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        // `seen` keeps its place across wake-ups, so each event is tested once. `match` runs with
        // the mutex held and must not call mark(), events() or another wait on this server, which
        // would lock it again.
        for (; seen < events_.size(); ++seen) {
            if (match(events_[seen])) return events_[seen];
        }
        if (ended_) return std::nullopt;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
    }
}

std::optional<nlohmann::json> PeerServer::wait_for_event(const std::string& ev, std::size_t from) {
    // An event without an "ev" key compares as the empty string.
    return wait_for([&](const nlohmann::json& e) { return e.value("ev", "") == ev; }, from);
}

std::size_t PeerServer::mark() {
    std::lock_guard lock(mutex_);
    return events_.size();
}

std::vector<nlohmann::json> PeerServer::events() {
    std::lock_guard lock(mutex_);
    return events_;
}

}  // namespace tavrin::testing
