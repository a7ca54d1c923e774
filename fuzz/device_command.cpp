// "coordinator:device_command" payloads as the core reads them: read or
// refused; the display number, when given, is a JSON integer in range.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "push/coordinator_events.h"
#include "lib/json/lenient.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = tavrin::json::parse_lenient(std::string_view(reinterpret_cast<const char*>(data), size));
    // Input that does not parse, or that the reader refuses with a reason, ends the run quietly;
    // only a broken check aborts.
    if (!value) return 0;
    const tavrin::shell::json payload = *value;
    auto command = tavrin::push::read_device_command(payload);
    if (!command) {
        FUZZ_CHECK(!command.error().text().empty(), "a refusal without a reason");
        return 0;
    }
    // Checked before the lookups by key below, which rely on the payload being an object.
    FUZZ_CHECK(payload.is_object(), "a device command read from something not an object");
    FUZZ_CHECK(command->action == payload["action"].get<std::string>(), "the action read is not the payload's");
    const auto display = payload.find("displayId");
    if (command->display_id) {
        FUZZ_CHECK(display != payload.end() && display->is_number_integer(), "a display number from a non-integer");
        // Compared in 64 bits, so a number cut down on reading, say 4294967297 to 1, shows up as a
        // difference.
        FUZZ_CHECK(display->get<std::int64_t>() == static_cast<std::int64_t>(*command->display_id),
                   "the display number read is not the payload's");
    } else {
        // Only an absent or null displayId may read as none: {"displayId": "2"} has to be refused
        // above, not accepted without its display.
        FUZZ_CHECK(display == payload.end() || display->is_null(), "a given display number was dropped");
    }
    return 0;
}
