// An input engine that records what it is asked, one line per call
// ("move 10,20", "button press left", "scroll vertical -2", "key press Control",
// "key click v", "text zażółć", "release_held", "destroyed"), and fails the
// calls a test chooses.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/input.h"

namespace tavrin::platform::fake {

// Shared between a test and the engines it lets the code create; outlives them.
class InputJournal : public std::enable_shared_from_this<InputJournal> {
public:
    // Calls so far, oldest first; take() also forgets them.
    std::vector<std::string> calls() const;
    std::vector<std::string> take();

    // Calls whose line starts with `prefix` fail with `text` (still recorded).
    void fail(std::string prefix, std::string text);
    void clear_failures();
    // Engine creation fails with `text` while set.
    void refuse_engine(std::optional<std::string> text);

    void set_desktop(VirtualDesktop desk);
    void set_pointer(std::optional<Point> pointer);

    int engines_created() const;

    // The factory to hand to the code under test (the journal must be held
    // by a shared_ptr).
    std::function<Result<std::unique_ptr<InputEngine>>()> factory();

    // Used by the engine.
    Status record(std::string line);
    VirtualDesktop desktop() const;
    std::optional<Point> pointer() const;

private:
    mutable std::mutex mu_;
    std::vector<std::string> calls_;
    std::vector<std::pair<std::string, std::string>> failures_;
    std::optional<std::string> refuse_;
    VirtualDesktop desk_{0, 0, 1920, 1080};
    std::optional<Point> pointer_;
    int created_ = 0;
};

class FakeInputEngine final : public InputEngine {
public:
    explicit FakeInputEngine(std::shared_ptr<InputJournal> journal) : journal_(std::move(journal)) {}
    ~FakeInputEngine() override;

    VirtualDesktop virtual_desktop() override { return journal_->desktop(); }
    Status move_to(Point pixel) override;
    Status button(MouseButton button, Direction direction) override;
    Status scroll(std::int32_t notches, Axis axis) override;
    Status key(Key key, Direction direction) override;
    Status text(std::string_view utf8) override;
    Status release_held() override;
    std::optional<Point> location() override { return journal_->pointer(); }

private:
    std::shared_ptr<InputJournal> journal_;
};

}  // namespace tavrin::platform::fake
