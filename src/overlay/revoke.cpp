#include "overlay/revoke.h"

namespace tavrin::overlay {

async::Task<Status> overlay_revoke(RevokeControl revoke) {
    if (!revoke) co_return Error("remote control is not available");
    co_return co_await revoke(kStopReason);
}

}  // namespace tavrin::overlay
