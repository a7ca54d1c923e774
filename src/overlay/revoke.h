// The bar's stop button: ends remote control as the student's own choice.
#pragma once

#include <functional>
#include <string>

#include "lib/async/runtime.h"
#include "lib/core/result.h"

namespace tavrin::overlay {

inline constexpr const char* kStopReason = "controllee_clicked_stop";

// Ends control with a reason; fails with the consent keeper's readable error.
using RevokeControl = std::function<async::Task<Status>(std::string reason)>;

async::Task<Status> overlay_revoke(RevokeControl revoke);

}  // namespace tavrin::overlay
