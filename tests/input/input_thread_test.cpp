#include "input/input_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "diag/pipeline_stats.h"
#include "support/log_capture.h"

namespace tavrin::input {
namespace {

// What the thread asked of its backend, with a gate that holds the thread
// inside inject() so a test can pile up messages.
class Recorder {
public:
    void add(std::string call) {
        {
            std::lock_guard lock(mu_);
            calls_.push_back(std::move(call));
        }
        changed_.notify_all();
    }
    // Waits until `n` calls were made (a hung thread fails the test instead of hanging it).
    bool wait_for_calls(std::size_t n) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= n; });
    }
    bool wait_for(const std::string& call) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }
    void close_gate() {
        std::lock_guard lock(mu_);
        gate_open_ = false;
    }
    void open_gate() {
        {
            std::lock_guard lock(mu_);
            gate_open_ = true;
        }
        changed_.notify_all();
    }
    void pass_gate() {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return gate_open_; });
    }

    // Atomic because the test thread sets these while the input thread reads them, outside the
    // mutex.
    std::atomic<bool> fail{false};
    std::atomic<bool> permission{false};

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    bool gate_open_ = true;
};

class ScriptedBackend final : public InjectorBackend {
public:
    explicit ScriptedBackend(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}
    // The recorder is shared with the test, so this last entry can still be read once the backend
    // is gone.
    ~ScriptedBackend() override { r_->add("destroyed"); }

    Status inject(const InputEvent& event, const DisplayRect& rect) override {
        // Recorded before the gate, so wait_for_calls() can tell that the thread has arrived while
        // it is still held. The left edge in the text shows that the rect travelled with its
        // event.
        r_->add("inject " + std::string(kind_name(event)) + " " + std::to_string(event_seq(event)) + " @" +
                std::to_string(rect.left));
        r_->pass_gate();
        if (r_->fail) return make_error("boom");
        return {};
    }
    std::optional<platform::Point> location() override {
        r_->add("location");
        r_->pass_gate();
        return platform::Point{12, -34};
    }
    void end_session() override { r_->add("end_session"); }
    bool permission_pending() override { return r_->permission; }

private:
    std::shared_ptr<Recorder> r_;
};

struct Started {
    // The thread has ended (its last line written) before the next test
    // starts reading the log.
    ~Started() {
        handle.reset();
        recorder->open_gate();
        EXPECT_TRUE(recorder->wait_for("destroyed"));
    }

    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<diag::PipelineStats> stats = std::make_shared<diag::PipelineStats>();
    std::unique_ptr<InputThreadHandle> handle =
        start_input_thread_with(std::make_unique<ScriptedBackend>(recorder), stats);
};

InputEvent move(std::uint32_t seq) { return MouseMove{0.5f, 0.5f, seq, 0}; }

TEST(InputThread, RunsWorkInOrderOfArrival) {
    Started t;
    (void)t.handle->inject(move(1), {-1920, 0, 1920, 1080});
    t.handle->end_session();
    EXPECT_EQ(t.handle->cursor_position(), (platform::Point{12, -34}));
    (void)t.handle->inject(KeyDown{"KeyA", "a", {}, 2, 0}, {});
    ASSERT_TRUE(t.recorder->wait_for_calls(4));
    EXPECT_EQ(t.recorder->calls(),
              (std::vector<std::string>{"inject mousemove 1 @-1920", "end_session", "location", "inject keydown 2 @0"}));
}

TEST(InputThread, CountsEachOutcomeOnce) {
    struct Case {
        const char* name;
        bool fail;
        bool permission;
        std::uint64_t injected, rejected;
        diag::RejectReason reason;
        bool permission_missing;
    };
    // In the last row both flags are set: the event adds 1 to rejected, not 2, and the reason is
    // InjectFailed, yet permission_missing() still reports true.
    const Case cases[] = {
        {"injected", false, false, 1, 0, diag::RejectReason::None, false},
        {"skipped for lack of permission", false, true, 0, 1, diag::RejectReason::NoPermission, true},
        {"failed", true, false, 0, 1, diag::RejectReason::InjectFailed, false},
        {"failure wins over a missing permission", true, true, 0, 1, diag::RejectReason::InjectFailed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Started t;
        auto& stats = *t.stats;
        t.recorder->fail = c.fail;
        t.recorder->permission = c.permission;
        (void)t.handle->inject(move(1), {});
        // A pointer query runs after the event, so its answer means the event was counted.
        ASSERT_TRUE(t.handle->cursor_position().has_value());
        EXPECT_EQ(stats.injected.load(), c.injected);
        EXPECT_EQ(stats.rejected.load(), c.rejected);
        EXPECT_EQ(stats.last_reject_reason.load(), static_cast<std::uint8_t>(c.reason));
        EXPECT_EQ(t.handle->permission_missing(), c.permission_missing);
    }
}

TEST(InputThread, FailedInjectionsAreLoggedOncePerInterval) {
    test::LogCapture log;
    Started t;
    t.recorder->fail = true;
    for (std::uint32_t i = 0; i < 5; ++i) (void)t.handle->inject(Wheel{0, 1, i, 0}, {});
    // The query is queued behind the five events, so all five failures have been handled when it
    // answers.
    ASSERT_TRUE(t.handle->cursor_position().has_value());
    // Other tests of this program may have used the thread's throttle already.
    EXPECT_LE(log.count("inject nieudany"), 1u);
}

TEST(InputThread, WarnsEachTimeTheBacklogRisesThrough256) {
    test::LogCapture log;
    Started t;
    t.recorder->close_gate();
    (void)t.handle->inject(move(0), {});
    ASSERT_TRUE(t.recorder->wait_for_calls(1));  // the thread holds that one
    for (std::uint32_t i = 1; i < kBacklogWarning; ++i) (void)t.handle->inject(move(i), {});
    // The event held in the backend no longer counts as pending: 256 sent, 255 waiting.
    EXPECT_EQ(t.handle->pending(), kBacklogWarning - 1);
    EXPECT_EQ(log.count("wątek wstrzykiwania nie nadąża"), 0u);
    (void)t.handle->inject(move(256), {});
    for (std::uint32_t i = 0; i < 100; ++i) (void)t.handle->inject(move(1000 + i), {});
    // The backlog went from 255 to 256 and on to 356; only the step onto 256 warns.
    EXPECT_EQ(log.count("wątek wstrzykiwania nie nadąża — kolejka rośnie"), 1u);
    EXPECT_EQ(log.count("zaleglosc=256"), 1u);

    t.recorder->open_gate();
    // 1 held + 255 + 1 + 100 = 357 injects. The cursor query below is call 358, so the next held
    // event is call 359.
    ASSERT_TRUE(t.recorder->wait_for_calls(357));
    ASSERT_TRUE(t.handle->cursor_position().has_value());
    EXPECT_EQ(t.handle->pending(), 0u);

    t.recorder->close_gate();
    (void)t.handle->inject(move(0), {});
    ASSERT_TRUE(t.recorder->wait_for_calls(359));
    // The backlog has drained to zero in between, so reaching the threshold again, with the last
    // event of this loop, warns a second time.
    for (std::uint32_t i = 1; i <= kBacklogWarning; ++i) (void)t.handle->inject(move(i), {});
    EXPECT_EQ(log.count("wątek wstrzykiwania nie nadąża — kolejka rośnie"), 2u);
    // pass_gate() has no timeout, so a gate left shut would hold the thread for good.
    t.recorder->open_gate();
}

TEST(InputThread, WithoutAThreadSendsAreDroppedAndLogged) {
    test::LogCapture log;
    auto [sender, receiver] = make_queue<InputThreadMessage>();
    { auto gone = std::move(receiver); }
    InputThreadHandle handle(std::move(sender), std::make_shared<InputThreadShared>(std::make_shared<diag::PipelineStats>()));

    EXPECT_TRUE(handle.inject(move(1), {}).ok());
    handle.end_session();
    EXPECT_EQ(handle.pending(), 0u);
    EXPECT_EQ(handle.cursor_position(), std::nullopt);
    // One line per failed send: the event, the end of the session and the cursor query.
    EXPECT_EQ(log.count("wątek wstrzykiwania nie żyje — zdarzenie pominięte"), 3u);
    EXPECT_EQ(log.count("pozycja kursora bez odpowiedzi w oknie — pomijam klatkę"), 1u);
}

TEST(InputThread, CursorQueryGivesUpOnABusyThread) {
    test::LogCapture log;
    Started t;
    t.recorder->close_gate();
    (void)t.handle->inject(move(1), {});
    EXPECT_EQ(t.handle->cursor_position(), std::nullopt);
    EXPECT_EQ(log.count("pozycja kursora bez odpowiedzi w oknie"), 1u);
    // The late answer goes nowhere; the thread carries on.
    t.recorder->open_gate();
    // The thread first finishes the held event and the abandoned query, then answers this one.
    EXPECT_EQ(t.handle->cursor_position(), (platform::Point{12, -34}));
}

TEST(InputThread, LastHandleGoneEndsTheSessionThenTheThread) {
    test::LogCapture log;
    auto recorder = std::make_shared<Recorder>();
    auto handle = start_input_thread_with(std::make_unique<ScriptedBackend>(recorder), std::make_shared<diag::PipelineStats>());
    (void)handle->inject(move(1), {});
    // The queued event still runs; the session ends because the handle goes away, as the test does
    // not ask for it.
    handle.reset();
    ASSERT_TRUE(recorder->wait_for_calls(3));
    EXPECT_EQ(recorder->calls(), (std::vector<std::string>{"inject mousemove 1 @0", "end_session", "destroyed"}));
    // Nothing waits between the "destroyed" entry and this count, so the closing line has to be
    // logged before the backend is destroyed.
    EXPECT_EQ(log.count("wątek wstrzykiwania zakończony"), 1u);
}

}  // namespace
}  // namespace tavrin::input
