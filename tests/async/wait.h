#pragma once

#include <chrono>
#include <thread>

// Polls until `done` holds; false if it never does within a generous bound
// (a hang guard, not a speed check).
template <class Pred>
bool eventually(Pred done) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
