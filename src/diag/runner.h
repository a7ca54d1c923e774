// The diagnostics runner: whether reporting to the teacher is on, how many
// reports the current run sent and when it ends.
#pragma once

#include <cstdint>
#include <mutex>

#include <nlohmann/json.hpp>

namespace tavrin::diag {

// What the main window shows; also the payload of "diag:state".
struct DiagStatePayload {
    bool active = false;
    std::uint64_t sent = 0;
    std::uint64_t ends_at = 0;  // ms since the Unix epoch; 0 before the first run

    nlohmann::ordered_json to_json() const {
        return {{"active", active}, {"sent", sent}, {"endsAt", ends_at}};
    }
    bool operator==(const DiagStatePayload&) const = default;
};

class DiagRunner {
public:
    // A copy of the status; held only for the copy.
    DiagStatePayload status() const {
        std::lock_guard lock(status_mutex_);
        return status_;
    }
    void set_status(const DiagStatePayload& s) {
        std::lock_guard lock(status_mutex_);
        status_ = s;
    }

private:
    mutable std::mutex status_mutex_;
    DiagStatePayload status_;
};

}  // namespace tavrin::diag
