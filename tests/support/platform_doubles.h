// The program's services over platform doubles: no display, capture, input,
// clipboard, room or tray of the real desktop is touched.
#pragma once

#include <memory>

#include "app/services.h"
#include "livekit/fake_room.h"
#include "platform/fake/fake_capture.h"
#include "platform/fake/fake_displays.h"
#include "platform/fake/fake_input_engine.h"
#include "platform/fake/fake_tray.h"
#include "platform/fake/memory_clipboard.h"
#include "support/update_doubles.h"

namespace tavrin::test {

// Only the credential store comes from the caller; the other services set here are newly made on
// each call, so two sets of doubles share no state through them.
inline app::PlatformServices platform_doubles(std::shared_ptr<platform::CredentialStore> credentials) {
    app::PlatformServices p;
    p.credentials = std::move(credentials);
    p.displays = std::make_shared<platform::fake::FakeDisplays>();
    p.capture = std::make_shared<platform::fake::FakeCaptureLibrary>();
    auto journal = std::make_shared<platform::fake::InputJournal>();
    // The journal is created once and captured, so each engine this factory makes is given the
    // same one and their records end up together.
    p.input.make_engine = [journal]() -> Result<std::unique_ptr<platform::InputEngine>> {
        return std::unique_ptr<platform::InputEngine>(std::make_unique<platform::fake::FakeInputEngine>(journal));
    };
    auto clipboard = std::make_shared<platform::fake::MemoryClipboard>();
    // Hands out the one clipboard that is also stored in p.clipboard below. What the input side
    // puts there is therefore what the rest of the program reads; a new clipboard per call would
    // split the two.
    p.input.make_clipboard = [clipboard]() -> Result<std::shared_ptr<platform::Clipboard>> {
        return std::shared_ptr<platform::Clipboard>(clipboard);
    };
    p.clipboard = clipboard;
    p.rooms = std::make_shared<livekit::FakeRoomClient>();
    p.tray = std::make_shared<platform::fake::FakeTray>();
    p.updater = std::make_shared<update::testing::FakeFacility>();
    return p;
}

}  // namespace tavrin::test
