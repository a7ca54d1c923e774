/*
 * Checks that one start per app id becomes the primary and that later starts hand it their argv
 * and working directory. The fixture points XDG_RUNTIME_DIR at a temporary folder, where the
 * socket and lock of both the helper processes and the in-process calls meet. Process tests wait
 * for the role a helper prints before starting the next one, then parse the JSON line it prints
 * for a hand-over. In-process tests gather deliveries in a mutex-guarded recorder and read them
 * back as a copy, while raw socket clients send what acquire_single_instance would not. The last
 * test stands outside the fixture because it varies XDG_RUNTIME_DIR itself.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/scoped_env.h"

namespace tavrin::platform {
namespace {

namespace fs = std::filesystem;
using tavrin::test::ChildProcess;

// Also the stem of the socket and lock file names, so the helpers and the raw clients must use the
// same id to meet.
const std::string kAppId = "test.tavrin.instance";
const std::string kHelper = INSTANCE_HELPER_PATH;

// Each test gets its own runtime folder through XDG_RUNTIME_DIR.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "platform-test-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs the writable buffer, and
        // the final name is only known afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Copied into a string before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_dir_ = old;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    // An unset variable and an empty one are restored differently: nullopt leads to unsetenv, an
    // empty string is set again as empty.
    void TearDown() override {
        if (saved_runtime_dir_) ::setenv("XDG_RUNTIME_DIR", saved_runtime_dir_->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
        // The error_code overload does not throw, so a folder that can't be removed does not turn
        // into a test failure.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // These two names must match the ones acquire_single_instance builds, as tests connect to the
    // socket and lock the file directly.
    fs::path socket_path() const { return dir_ / (kAppId + ".sock"); }
    fs::path lock_path() const { return dir_ / (kAppId + ".lock"); }

    fs::path dir_;
    std::optional<std::string> saved_runtime_dir_;
};

// Records hand-overs delivered on the listener thread.
struct Received {
    // Guards starts, which the listener thread appends to while the test thread reads.
    std::mutex mu;
    std::vector<SecondStart> starts;

    // The returned function keeps a pointer to this object, so no hand-over may arrive once the
    // object is gone or has been moved.
    std::function<void(SecondStart)> callback() {
        return [this](SecondStart s) {
            std::lock_guard lock(mu);
            starts.push_back(std::move(s));
        };
    }
    // Returns a copy made under the lock, so callers can check it without holding the mutex.
    std::vector<SecondStart> snapshot() {
        std::lock_guard lock(mu);
        return starts;
    }
};

// Turns a line printed by the helper back into a SecondStart. A missing member or a wrong type
// throws, which fails the calling test.
SecondStart parse_start(const std::string& line) {
    auto j = nlohmann::json::parse(line);
    return {j.at("argv").get<std::vector<std::string>>(), j.at("cwd").get<std::string>()};
}

// Opens a plain client connection that sends nothing by itself. Returns a descriptor the caller
// must close, or -1 when nobody listens at the path.
int connect_raw(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed because the copy below adds no terminator: the path must be shorter than sun_path so
    // that a NUL follows it.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = path.string();
    std::copy(p.begin(), p.end(), addr.sun_path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the other side writes until it closes.
std::string read_to_end(int fd) {
    std::string out;
    char chunk[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The 30 seconds apply to each wait, not to the whole read. The marker equals no expected
        // reply, so a stuck peer gives a failed comparison instead of a test that never ends.
        if (::poll(&p, 1, 30000) <= 0) return out + "<hang>";
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // Zero is an orderly close. A negative result counts as the end too, since a peer that
        // closes with unread input can cause a connection reset here.
        if (n <= 0) return out;
        out.append(chunk, static_cast<std::size_t>(n));
    }
}

void expect_same(const SecondStart& got, const SecondStart& want) {
    EXPECT_EQ(got.argv, want.argv);
    EXPECT_EQ(got.cwd, want.cwd);
}

// --- two real processes ---

TEST_F(SingleInstanceTest, SecondProcessHandsOverArgvAndCwdAndExitsZero) {
    ChildProcess primary({kHelper, kAppId, "primary", "1"});
    // Waiting for this line fixes the order: without it the second process could take the lock
    // first and become the primary itself.
    ASSERT_EQ(primary.read_line(), "primary");

    // A space and non-ASCII letters in the folder name check that the working directory survives
    // the encoding too.
    const fs::path workdir = dir_ / "zażółć dir";
    fs::create_directory(workdir);
    // Holds what splitting or escaping could damage: an empty argument, spaces, quotes, a
    // backslash and a character outside the basic Unicode plane. The whole list is expected back,
    // including the program path at the front.
    const std::vector<std::string> argv{kHelper, kAppId,      "second",   "tavrin://x",
                                        "gęślą jaźń 🦆", "--opt=a b", "",         "\"quoted\"\\"};
    ChildProcess second(argv, {.cwd = workdir.string()});
    EXPECT_EQ(second.exit_code(), 0);

    auto line = primary.read_line();
    ASSERT_TRUE(line.has_value());
    // The process sees its working directory with symlinks resolved, while the temporary path may
    // contain some, hence canonical.
    expect_same(parse_start(*line), {argv, fs::canonical(workdir).string()});
    EXPECT_EQ(primary.exit_code(), 0);
}

TEST_F(SingleInstanceTest, StartAfterKilledPrimaryBecomesPrimary) {
    {
        ChildProcess first({kHelper, kAppId, "primary", "100"});
        ASSERT_EQ(first.read_line(), "primary");
        // SIGKILL can't be handled, so no cleanup code runs: the kernel drops the lock with the
        // process, but the socket file stays.
        first.send_signal(SIGKILL);
        // Also waits for the process to be gone, so the lock is free before the next start. Death
        // by signal 9 is reported as 128 + 9 = 137.
        EXPECT_EQ(first.exit_code(), 128 + SIGKILL);
    }
    // Guards the premise: without a leftover socket file the rest would only repeat an ordinary
    // first start.
    ASSERT_TRUE(fs::exists(socket_path())) << "the killed primary should leave its socket behind";

    ChildProcess next({kHelper, kAppId, "primary", "1"});
    ASSERT_EQ(next.read_line(), "primary");
    ChildProcess second({kHelper, kAppId, "second", "after-kill"});
    EXPECT_EQ(second.exit_code(), 0);
    auto line = next.read_line();
    ASSERT_TRUE(line.has_value());
    // The last argument marks this start, proving that the hand-over reached the new primary.
    EXPECT_EQ(parse_start(*line).argv.back(), "after-kill");
}

// exec keeps the process id and every descriptor not marked close-on-exec. A lock descriptor that
// leaked through would keep the lock held, and the new image could not become primary.
TEST_F(SingleInstanceTest, RestartByExecTakesTheInstanceOver) {
    ChildProcess restarting({kHelper, kAppId, "exec-restart"});
    // Printed by the new image: it found the lock free and listens again.
    ASSERT_EQ(restarting.read_line(), "primary");
    ChildProcess second({kHelper, kAppId, "second", "after-exec"});
    EXPECT_EQ(second.exit_code(), 0);
    auto line = restarting.read_line();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(parse_start(*line).argv.back(), "after-exec");
}

TEST_F(SingleInstanceTest, UpdateRestartTakesTheInstanceOverWithoutOldDescriptors) {
    ChildProcess restarting({kHelper, kAppId, "update-restart"});
    auto before = restarting.read_line();
    // Must hold a value, because two ended streams would both give nullopt and the comparison
    // below would pass without a restart.
    ASSERT_TRUE(before.has_value());
    // The same process in its new image, which finds the socket file of its previous life.
    EXPECT_EQ(restarting.read_line(), before);
    // The lines are read in the order the helper prints them, so the descriptor report has to come
    // before the role.
    EXPECT_EQ(restarting.read_line(), "descriptor closed");
    ASSERT_EQ(restarting.read_line(), "primary");
    ChildProcess second({kHelper, kAppId, "second", "after-update"});
    EXPECT_EQ(second.exit_code(), 0);
    auto line = restarting.read_line();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(parse_start(*line).argv.back(), "after-update");
}

// --- primary in this process ---

TEST_F(SingleInstanceTest, SilentClientDoesNotBlockHandOver) {
    // The start data is empty because a start that becomes primary has nothing to hand over.
    auto primary = acquire_single_instance(kAppId, {});
    ASSERT_TRUE(primary.ok()) << primary.error().text();
    ASSERT_EQ(primary->role, InstanceRole::Primary);
    Received received;
    primary->instance->on_second_start(received.callback());

    // Connects, sends nothing and stays open until the second start has returned, so a listener
    // that waited for this client first would hold up the hand-over.
    const int silent = connect_raw(socket_path());
    ASSERT_GE(silent, 0);
    const SecondStart start{{"app", "tavrin://x"}, "/somewhere"};
    auto second = acquire_single_instance(kAppId, start);
    ::close(silent);

    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_EQ(second->role, InstanceRole::HandedOver);
    // Only the primary owns an instance; a start that handed over gets a null pointer.
    EXPECT_EQ(second->instance, nullptr);
    // Read without waiting, so the callback must have run before the second acquire returns.
    auto got = received.snapshot();
    ASSERT_EQ(got.size(), 1u);
    expect_same(got[0], start);
}

TEST_F(SingleInstanceTest, MalformedHandOversAreIgnored) {
    auto primary = acquire_single_instance(kAppId, {});
    ASSERT_TRUE(primary.ok()) << primary.error().text();
    Received received;
    primary->instance->on_second_start(received.callback());

    // Base for two refused rows: sent without its newline it is incomplete, and padded with 70 *
    // 1024 = 71680 spaces it is still valid JSON, so only its size can be the reason for refusal.
    const std::string valid = R"({"argv":["raw"],"cwd":"/r"})";
    struct Case {
        const char* name;
        std::string bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"valid line with an extra member", R"({"argv":["raw"],"cwd":"/r","x":1})" "\n", true},
        {"not JSON", "hello\n", false},
        {"top-level list", "[1,2]\n", false},
        {"argv not a list", R"({"argv":"raw","cwd":"/r"})" "\n", false},
        {"argv holds a number", R"({"argv":["raw",1],"cwd":"/r"})" "\n", false},
        {"cwd missing", R"({"argv":["raw"]})" "\n", false},
        {"cwd not a string", R"({"argv":["raw"],"cwd":null})" "\n", false},
        {"invalid UTF-8", "{\"argv\":[\"\xff\"],\"cwd\":\"/r\"}\n", false},
        {"closed before the newline", valid, false},
        {"valid JSON over the size cap", valid + std::string(70 * 1024, ' ') + "\n", false},
    };
    // Counted from the table so the final total follows when rows are added. With one accepted
    // row, two deliveries are expected in the end.
    std::size_t accepted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connect_raw(socket_path());
        // The send below uses MSG_NOSIGNAL because writing to a closed peer would otherwise raise
        // SIGPIPE and end the whole test program.
        ASSERT_GE(fd, 0);
        // The primary may stop reading early and close: ignore send errors.
        [[maybe_unused]] auto n = ::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        // Only the sending side was shut down, so the listener sees the end of input but can still
        // answer. An accepted line is confirmed with "ok", a refused one just gets the connection
        // closed.
        EXPECT_EQ(read_to_end(fd), c.accepted ? "ok\n" : "");
        ::close(fd);
        if (c.accepted) ++accepted;
    }

    // A regular start after all the bad input shows that the listener still serves. It must be the
    // last delivery, with the accepted raw line first.
    const SecondStart start{{"app", "after"}, "/after"};
    auto second = acquire_single_instance(kAppId, start);
    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_EQ(second->role, InstanceRole::HandedOver);
    auto got = received.snapshot();
    ASSERT_EQ(got.size(), accepted + 1);
    expect_same(got.front(), {{"raw"}, "/r"});
    expect_same(got.back(), start);
}

TEST_F(SingleInstanceTest, HandOverBeforeCallbackIsDeliveredOnRegistration) {
    auto primary = acquire_single_instance(kAppId, {});
    ASSERT_TRUE(primary.ok()) << primary.error().text();
    const SecondStart start{{"early"}, "/early"};
    // Succeeds although no callback is set yet, so the primary has to keep the start until one is
    // registered.
    auto second = acquire_single_instance(kAppId, start);
    ASSERT_TRUE(second.ok()) << second.error().text();
    ASSERT_EQ(second->role, InstanceRole::HandedOver);

    Received received;
    primary->instance->on_second_start(received.callback());
    // Taken right after registration, so the stored start must be delivered before on_second_start
    // returns.
    auto got = received.snapshot();
    ASSERT_EQ(got.size(), 1u);
    expect_same(got[0], start);
}

TEST_F(SingleInstanceTest, ReleasedPrimaryLetsTheNextStartTakeOver) {
    {
        auto first = acquire_single_instance(kAppId, {});
        ASSERT_TRUE(first.ok()) << first.error().text();
        ASSERT_EQ(first->role, InstanceRole::Primary);
    }
    // The end of the scope destroyed the instance, which removes the socket file, unlike a killed
    // primary that leaves it behind.
    EXPECT_FALSE(fs::exists(socket_path()));
    auto next = acquire_single_instance(kAppId, {});
    ASSERT_TRUE(next.ok()) << next.error().text();
    EXPECT_EQ(next->role, InstanceRole::Primary);
}

TEST_F(SingleInstanceTest, LockHeldWithoutListenerIsAnError) {
    // A primary that has locked but does not listen (yet, or ever).
    const int held = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    // flock belongs to the open file description, so this lock conflicts with the one
    // acquire_single_instance tries to take even within one process. LOCK_NB fails at once instead
    // of waiting.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    // The lock rules out becoming primary and there is no socket to hand over to, so the call must
    // give up with an error.
    auto result = acquire_single_instance(kAppId, {{"app"}, "/"});
    ::close(held);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().text().find("does not answer"), std::string::npos) << result.error().text();
}

// --- the runtime folder when XDG_RUNTIME_DIR is not usable ---

using tavrin::test::ScopedEnv;

TEST(SingleInstanceFolderTest, FallbackFolderIsPrivateUnderTheCacheFolder) {
    std::string pattern = (fs::temp_directory_path() / "instance-cache-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const fs::path cache = root / "cache";  // made by the acquire
    // The process id keeps parallel runs apart, since one of the paths below lies directly in /tmp
    // and not under root.
    const std::string app_id = "test.tavrin.fallback-" + std::to_string(::getpid());
    const fs::path folder = cache / app_id;
    const fs::path elsewhere = root / "elsewhere";
    const fs::path world_writable = root / "shared-run";
    fs::create_directory(world_writable);
    ::chmod(world_writable.c_str(), 01777);
    // The old fixed name in /tmp, made first by another user, must not matter.
    const fs::path squatted = "/tmp/" + app_id + "-" + std::to_string(::getuid());
    // Giving a folder to another user needs root, so without it the squatted folder is not made
    // and the other-owner row is skipped.
    const bool can_chown = ::getuid() == 0;
    if (can_chown) {
        fs::create_directory(squatted);
        ASSERT_EQ(::chown(squatted.c_str(), 65534, 65534), 0);
        ::chmod(squatted.c_str(), 0755);
    }
    ScopedEnv cache_env("XDG_CACHE_HOME", cache.string());

    // What stands at the fallback folder's path before the acquire.
    enum class Prepare { Nothing, LooseMode, Symlink, OtherOwner };
    struct Case {
        const char* name;
        std::optional<std::string> runtime_dir;
        Prepare prepare;
        bool ok;
    };
    const Case cases[] = {
        {"no runtime folder: created private", std::nullopt, Prepare::Nothing, true},
        {"world-writable runtime folder is not used", world_writable.string(), Prepare::Nothing, true},
        {"loose permissions are tightened", std::nullopt, Prepare::LooseMode, true},
        {"symlink is refused", std::nullopt, Prepare::Symlink, false},
        {"another user's folder is refused", std::nullopt, Prepare::OtherOwner, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare == Prepare::OtherOwner && !can_chown) continue;
        // Lives for one pass of the loop, so a row's runtime folder does not carry over to the
        // next.
        ScopedEnv runtime_env("XDG_RUNTIME_DIR", c.runtime_dir);
        // Clears the previous row's folder or link. remove_all deletes a symlink without following
        // it, so the target needs its own removal.
        fs::remove_all(cache);
        fs::remove_all(elsewhere);
        // In the Nothing rows even the cache folder is missing, so the acquire has to create both
        // levels.
        if (c.prepare != Prepare::Nothing) fs::create_directories(cache);
        // The mode is set by a separate chmod because create_directory is subject to the umask.
        // Both rows get 0777, and since that alone is tightened and accepted, the owner is what
        // causes the refusal.
        if (c.prepare == Prepare::LooseMode || c.prepare == Prepare::OtherOwner) {
            fs::create_directory(folder);
            ::chmod(folder.c_str(), 0777);
        }
        if (c.prepare == Prepare::OtherOwner) {
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        }
        if (c.prepare == Prepare::Symlink) {
            fs::create_directory(elsewhere);
            fs::create_directory_symlink(elsewhere, folder);
        }

        auto result = acquire_single_instance(app_id, {});
        EXPECT_EQ(result.ok(), c.ok) << (result.ok() ? "" : result.error().text());
        if (result.ok()) {
            EXPECT_EQ(result->role, InstanceRole::Primary);
            // lstat does not follow links, so this checks the folder itself and not something it
            // points to.
            struct stat st {};
            ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            // The mask keeps only the permission bits; a folder prepared with 0777 must come out
            // as 0700.
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_TRUE(fs::exists(folder / (app_id + ".sock")));
            EXPECT_FALSE(fs::exists(world_writable / (app_id + ".sock")));
        } else {
            EXPECT_NE(result.error().text().find("not a private folder"), std::string::npos)
                << result.error().text();
            // The refusal has to come before any file is created, or the lock would appear in the
            // link's target.
            EXPECT_FALSE(fs::exists(elsewhere / (app_id + ".lock")));
        }
    }
    fs::remove_all(root);
    // Does nothing when the folder was not created, because remove_all accepts a missing path.
    fs::remove_all(squatted);
}

}  // namespace
}  // namespace tavrin::platform
