#include "lib/core/session_gate.h"

namespace tavrin {

std::optional<SessionGate::Pass> SessionGate::pass() const {
    std::lock_guard lock(mu_);
    if (!open_) return std::nullopt;
    return Pass{epoch_};
}

bool SessionGate::admits(Pass pass) const {
    std::lock_guard lock(mu_);
    return open_ && pass.epoch == epoch_;
}

void SessionGate::end_begins() {
    std::lock_guard lock(mu_);
    ++epoch_;
    open_ = false;
    ++ending_;
}

void SessionGate::end_finished() {
    std::lock_guard lock(mu_);
    if (ending_ > 0) --ending_;
}

std::optional<SessionGate::Pass> SessionGate::open() {
    std::lock_guard lock(mu_);
    if (ending_ > 0) return std::nullopt;
    open_ = true;
    return Pass{epoch_};
}

}  // namespace tavrin
