// Whether work done for the signed-in student may still take effect. Logout
// closes the gate before it ends anything, and keeps it shut until the next
// sign-in opens it again. Work that outlives a moment (a room join, the push
// channel's start) takes a pass when it begins and checks the pass again
// right before it takes what it made: a logout in between makes the pass
// stale, also when a sign-in has opened the gate since.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace tavrin {

class SessionGate {
public:
    struct Pass {
        std::uint64_t epoch = 0;
    };

    // Open at first: nothing has been ended yet.
    SessionGate() = default;
    SessionGate(const SessionGate&) = delete;
    SessionGate& operator=(const SessionGate&) = delete;

    // A pass while the gate is open; none while a logout runs or after it.
    std::optional<Pass> pass() const;
    // True while the gate is open and nothing closed it since `pass` was given.
    bool admits(Pass pass) const;

    // A logout begins: every pass given so far is stale, and the gate stays
    // shut (open() refuses) until every logout begun has finished.
    void end_begins();
    void end_finished();
    // A sign-in starts the session: the gate opens (passes given while it was
    // open stay good); none while a logout still runs.
    std::optional<Pass> open();

private:
    mutable std::mutex mu_;  // held for a read or an update, never across a wait
    std::uint64_t epoch_ = 0;
    bool open_ = true;
    int ending_ = 0;  // logouts running now
};

}  // namespace tavrin
