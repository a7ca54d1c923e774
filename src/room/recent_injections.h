// The last pointer positions sent to injection, so the pointer mirror does not
// report the teacher's own moves back as the student's.
#pragma once

#include <array>
#include <cstdint>

namespace tavrin::room {

class RecentInjections {
public:
    struct Slot {
        bool filled = false;
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::uint64_t at = 0;  // wall clock ms
    };

    static constexpr std::uint64_t kEchoWindowMs = 1000;

    // Overwrites the oldest of the three entries.
    void record(std::int32_t x, std::int32_t y, std::uint64_t at);

    // Whether (x, y) lies within `radius` of an entry at most a second old at
    // `now` (an entry from the future counts as fresh).
    bool is_echo(std::int64_t x, std::int64_t y, std::uint64_t now, double radius) const;

    const std::array<Slot, 3>& slots() const { return slots_; }
    std::size_t next() const { return next_; }

private:
    std::array<Slot, 3> slots_{};
    std::size_t next_ = 0;
};

// max(8, 2 % of the display's longer side) pixels.
double echo_radius(std::uint32_t width, std::uint32_t height);

}  // namespace tavrin::room
