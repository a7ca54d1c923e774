// The desktop injector over this X server's input engine and clipboard, for
// the programs that drive the real desktop (tests and benchmarks).
#pragma once

#include <memory>

#include "input/desktop_injector.h"
#include "platform/clipboard.h"
#include "platform/input.h"

namespace tavrin::test {

inline input::DesktopInjector::Options desktop_options() {
    input::DesktopInjector::Options options;
    options.make_engine = [] { return platform::InputEngine::create(); };
    options.make_clipboard = []() -> input::DesktopInjector::ClipboardFactory::result_type {
        auto made = platform::Clipboard::create();
        if (!made) return made.error();
        return std::shared_ptr<platform::Clipboard>(std::move(*made));
    };
    return options;
}

}  // namespace tavrin::test
