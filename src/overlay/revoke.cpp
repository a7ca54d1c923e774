/*
 * Ends remote control with one fixed reason, through a callback or the consent keeper; an empty
 * callback gives an error.
 */
#include "overlay/revoke.h"

namespace tavrin::overlay {

async::Task<Status> overlay_revoke(RevokeControl revoke) {
    if (!revoke) co_return Error("remote control is not available");
    co_return co_await revoke(kStopReason);
}

async::Task<Status> overlay_revoke(consent::ControlConsent& consent) {
    co_await consent.revoke_control(kStopReason);
    co_return Status{};
}

}  // namespace tavrin::overlay
