// The controller's data messages read as input events and played into the
// desktop injector over a recording engine, several per input separated by
// NUL bytes. The pointer never leaves the shared display, a wheel event
// stays within its cap and the end of the session lets go of everything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "check.h"
#include "input/desktop_injector.h"
#include "input/input_event.h"
#include "platform/fake/fake_input_engine.h"
#include "platform/fake/memory_clipboard.h"

namespace {

using tavrin::input::DisplayRect;

// Two displays side by side, the second left of the first and lower.
constexpr DisplayRect kDisplays[] = {{0, 0, 1920, 1080}, {-1280, 56, 1280, 1024}};
constexpr tavrin::platform::VirtualDesktop kDesktop{-1280, 0, 3200, 1080};

bool inside(const DisplayRect& r, long x, long y) {
    return x >= r.left && x < r.left + static_cast<long>(r.width) && y >= r.top && y < r.top + static_cast<long>(r.height);
}

void check_calls(const std::vector<std::string>& calls, const DisplayRect& rect) {
    for (const auto& line : calls) {
        if (line.rfind("move ", 0) == 0) {
            char* rest = nullptr;
            const long x = std::strtol(line.c_str() + 5, &rest, 10);
            const long y = std::strtol(rest + 1, nullptr, 10);
            FUZZ_CHECK(inside(rect, x, y), "the pointer left the shared display");
        } else if (line.rfind("scroll ", 0) == 0) {
            const long notches = std::strtol(line.c_str() + line.rfind(' ') + 1, nullptr, 10);
            FUZZ_CHECK(std::labs(notches) <= tavrin::input::kMaxWheelNotchesPerEvent, "a wheel event passed its cap");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto journal = std::make_shared<tavrin::platform::fake::InputJournal>();
    journal->set_desktop(kDesktop);
    auto clipboard = std::make_shared<tavrin::platform::fake::MemoryClipboard>();
    tavrin::input::DesktopInjector injector(tavrin::input::DesktopInjector::Options{
        journal->factory(),
        [clipboard]() -> tavrin::Result<std::shared_ptr<tavrin::platform::Clipboard>> { return std::shared_ptr<tavrin::platform::Clipboard>(clipboard); },
        std::chrono::milliseconds(0)});

    std::size_t start = 0, index = 0;
    while (start <= input.size()) {
        const auto end = std::min(input.find('\0', start), input.size());
        auto event = tavrin::input::read_input_event(input.substr(start, end - start));
        if (event.ok()) {
            (void)tavrin::input::kind_name(event.value());
            (void)tavrin::input::event_seq(event.value());
            const DisplayRect& rect = kDisplays[index++ % 2];
            (void)injector.inject(event.value(), rect);
            check_calls(journal->take(), rect);
        } else {
            FUZZ_CHECK(!event.error().text().empty(), "a read error without a text");
        }
        start = end + 1;
    }
    injector.end_session();
    FUZZ_CHECK(injector.held() == tavrin::input::Mods{}, "modifiers still held after the end of the session");
    return 0;
}
