// The thread "tavrin-input" that performs all synthesized input and pointer
// queries, and the handle through which the rest of the program reaches it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <variant>

#include "diag/pipeline_stats.h"
#include "input/desktop_injector.h"
#include "input/display_rect.h"
#include "input/input_event.h"
#include "input/input_queue.h"
#include "input/reply_slot.h"
#include "lib/core/result.h"
#include "platform/input.h"

namespace tavrin::input {

// The handle kept by the room manager. Every operation returns at once
// except cursor_position, which waits a bounded time.
class InputInjector {
public:
    virtual ~InputInjector() = default;
    // Queues the event; always succeeds (the thread counts the outcome).
    virtual Status inject(const InputEvent& event, const DisplayRect& rect) = 0;
    virtual std::optional<platform::Point> cursor_position() = 0;
    virtual void end_session() = 0;
    virtual bool permission_missing() = 0;
};

using CursorAnswer = std::optional<platform::Point>;

struct InputThreadMessage {
    struct Inject {
        std::unique_ptr<InputEvent> event;  // a copy of its own, texts included
        DisplayRect rect;
    };
    struct EndSession {};
    struct CursorPosition {
        ReplySender<CursorAnswer> reply;
    };
    std::variant<Inject, EndSession, CursorPosition> work;
};

using InputSender = QueueSender<InputThreadMessage>;
using InputReceiver = QueueReceiver<InputThreadMessage>;

// Shared between the handle and the thread.
struct InputThreadShared {
    explicit InputThreadShared(std::shared_ptr<diag::PipelineStats> stats) : stats(std::move(stats)) {}
    std::atomic<bool> permission_flag{false};  // the backend's latest permission_pending
    std::atomic<std::size_t> pending{0};        // sent and not yet taken
    const std::shared_ptr<diag::PipelineStats> stats;  // injected and turned-away input
};

inline constexpr std::size_t kBacklogWarning = 256;

class InputThreadHandle final : public InputInjector {
public:
    InputThreadHandle(InputSender sender, std::shared_ptr<InputThreadShared> shared,
                      std::chrono::milliseconds cursor_wait = std::chrono::milliseconds(100));

    Status inject(const InputEvent& event, const DisplayRect& rect) override;
    std::optional<platform::Point> cursor_position() override;
    void end_session() override;
    bool permission_missing() override;

    std::size_t pending() const { return shared_->pending.load(); }

private:
    void send_to_input_thread(InputThreadMessage message);

    InputSender sender_;
    std::shared_ptr<InputThreadShared> shared_;
    std::chrono::milliseconds cursor_wait_;
};

// Runs until every sender is gone; then ends the backend's session.
void input_thread_main(InputReceiver receiver, std::unique_ptr<InjectorBackend> backend,
                       std::shared_ptr<InputThreadShared> shared);

// Builds the desktop injector over the platform's engine and clipboard
// (creating its engine once, early) and starts the thread, which is never
// joined.
std::unique_ptr<InputInjector> start_input_thread(DesktopInjector::Options desktop,
                                                  std::shared_ptr<diag::PipelineStats> stats);

// The same with any backend (tests, benchmarks).
std::unique_ptr<InputThreadHandle> start_input_thread_with(std::unique_ptr<InjectorBackend> backend,
                                                           std::shared_ptr<diag::PipelineStats> stats);

}  // namespace tavrin::input
