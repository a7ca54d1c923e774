#include "app/commands/commands.h"
#include "overlay/revoke.h"

namespace tavrin::app {
namespace {

// The consent keeper's revoke never fails.
async::Task<Status> revoke_control(std::shared_ptr<consent::ConsentManager> consent, std::string reason) {
    co_await consent->revoke_control(std::move(reason));
    co_return Status{};
}

}  // namespace

CommandResult cmd_overlay_offset(Services& s, const CommandArgs&) { return shell::json(s.overlays->current_offset()); }

// The two placement commands are carried out on the main thread: they run as tasks.
async::Task<CommandResult> cmd_overlay_fit(Services& s, shell::json args) {
    auto width = CommandArgs("overlay_fit", args).number("width");
    if (!width) co_return width.error();
    auto fit = s.overlay_windows->overlay_fit(*width);
    co_await std::move(fit);
    co_return shell::json(nullptr);
}

async::Task<CommandResult> cmd_overlay_drag(Services& s, shell::json args) {
    auto offset = CommandArgs("overlay_drag", args).i32("offset");
    if (!offset) co_return offset.error();
    auto drag = s.overlay_windows->overlay_drag(*offset);
    co_await std::move(drag);
    co_return shell::json(nullptr);
}

async::Task<CommandResult> cmd_overlay_revoke(Services& s, shell::json /*args*/) {
    auto revoke = overlay::overlay_revoke(
        [consent = s.consent](std::string reason) { return revoke_control(consent, std::move(reason)); });
    auto revoked = co_await std::move(revoke);
    if (!revoked) co_return revoked.error();
    co_return shell::json(nullptr);
}

}  // namespace tavrin::app
