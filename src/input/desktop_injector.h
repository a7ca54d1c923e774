// The desktop side of remote control: turns the controller's input events
// into pointer moves, buttons, wheel turns, keys and text through the
// platform's input engine. Used only on the input thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "input/display_rect.h"
#include "input/input_event.h"
#include "lib/core/result.h"
#include "platform/clipboard.h"
#include "platform/input.h"

namespace tavrin::input {

// What the input thread drives; one implementation per desktop, doubles in tests.
class InjectorBackend {
public:
    virtual ~InjectorBackend() = default;
    virtual Status inject(const InputEvent& event, const DisplayRect& rect) = 0;
    // Pointer position in virtual-desktop pixels.
    virtual std::optional<platform::Point> location() = 0;
    // Releases held keys and buttons and resets the backend.
    virtual void end_session() = 0;
    // True while events are skipped because the input engine cannot be made.
    virtual bool permission_pending() = 0;
};

// Wheel notches sent for one event at most; a larger turn is cut (a runaway
// controller must not flood the desktop with clicks).
inline constexpr std::int32_t kMaxWheelNotchesPerEvent = 50;

class DesktopInjector final : public InjectorBackend {
public:
    using EngineFactory = std::function<Result<std::unique_ptr<platform::InputEngine>>()>;
    using ClipboardFactory = std::function<Result<std::shared_ptr<platform::Clipboard>>()>;

    struct Options {
        EngineFactory make_engine;        // the platform's input engine
        ClipboardFactory make_clipboard;  // the platform's clipboard
        std::chrono::milliseconds paste_settle{30};  // between the clipboard write and Ctrl+V
    };

    explicit DesktopInjector(Options options);

    Status inject(const InputEvent& event, const DisplayRect& rect) override;
    std::optional<platform::Point> location() override;
    void end_session() override;
    bool permission_pending() override { return skipped_ != 0; }

    // Creates the engine when there is none; the engine or the creation error.
    Result<platform::InputEngine*> ensure_input_engine();

    // State, for tests.
    bool has_engine() const { return engine_ != nullptr; }
    Mods held() const { return held_; }
    float wheel_rest_x() const { return wheel_rest_x_; }
    float wheel_rest_y() const { return wheel_rest_y_; }
    std::uint64_t skipped() const { return skipped_; }

private:
    Status move_mouse_absolute(Pixel pixel);
    Status mouse_button(const DisplayRect& rect, float x, float y, std::uint8_t button, bool down);
    Status wheel(const Wheel& event);
    Status key_down(const KeyDown& event);
    Status key_up(const KeyUp& event);
    Status apply_mods(Mods wanted);
    Status paste_text(const std::string& text, PasteMode mode);
    Status paste_through_clipboard(const std::string& text);
    Status type_text(const std::string& text);
    Status release_all();

    Options options_;
    std::unique_ptr<platform::InputEngine> engine_;
    std::shared_ptr<platform::Clipboard> clipboard_;
    std::uint64_t skipped_ = 0;
    Mods held_;
    float wheel_rest_x_ = 0;
    float wheel_rest_y_ = 0;
};

}  // namespace tavrin::input
