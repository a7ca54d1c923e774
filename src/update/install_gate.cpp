#include "update/install_gate.h"

namespace tavrin::update {

std::optional<InstallGate::Pass> InstallGate::enter() {
    std::lock_guard lock(mutex_);
    if (shut_) return std::nullopt;
    inside_ = true;
    return std::optional<Pass>(std::in_place, *this);
}

bool InstallGate::shut() const {
    std::lock_guard lock(mutex_);
    return shut_;
}

bool InstallGate::shut_and_wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    shut_ = true;
    return left_.wait_for(lock, limit, [this] { return !inside_; });
}

void InstallGate::leave() {
    {
        std::lock_guard lock(mutex_);
        inside_ = false;
    }
    left_.notify_all();
}

}  // namespace tavrin::update
