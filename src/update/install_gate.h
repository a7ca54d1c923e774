// Lets quitting wait for an install that is changing files on disk: the
// process must not end in the middle of it when it can wait a little.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace tavrin::update {

class InstallGate {
public:
    // Held while an install runs; leaving wakes a quit that waits.
    class Pass {
    public:
        explicit Pass(InstallGate& gate) : gate_(&gate) {}
        Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        Pass& operator=(Pass&&) = delete;
        ~Pass() {
            if (gate_) gate_->leave();
        }

    private:
        InstallGate* gate_;
    };

    // None once the gate is shut: no install may begin.
    std::optional<Pass> enter();
    bool shut() const;
    // Shuts the gate and waits up to `limit` for an install inside to leave.
    // False when it was still inside at the end.
    bool shut_and_wait(std::chrono::milliseconds limit);

private:
    void leave();

    mutable std::mutex mutex_;
    std::condition_variable left_;
    bool shut_ = false;
    bool inside_ = false;
};

}  // namespace tavrin::update
