#include "app/commands/commands.h"
#include "app/device_info.h"
#include "lib/log/log.h"

namespace tavrin::app {

async::Task<CommandResult> cmd_get_device_info(Services& s, shell::json /*args*/) {
    std::optional<Uuid> id;
    {
        auto held = co_await s.device_ids->id.lock();
        id = *held;
    }
    co_return device_info_json(id, device_name());
}

async::Task<CommandResult> cmd_set_device_name(Services& /*s*/, shell::json args) {
    CommandArgs reader("set_device_name", args);
    // Read only to reject a missing or non-string name.
    if (auto name = reader.string("name"); !name) co_return name.error();
    // The name shown and registered is always the computer's own.
    log::info(log::kLib, "set_device_name called (no-op in MVP)");
    co_return shell::json(nullptr);
}

}  // namespace tavrin::app
