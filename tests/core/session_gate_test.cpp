// The session gate: passes, their staleness after a logout, and the refusal
// to open while a logout runs.
#include <gtest/gtest.h>

#include "lib/core/session_gate.h"

namespace tavrin {
namespace {

TEST(SessionGate, ALogoutMakesEveryEarlierPassStaleAndKeepsTheGateShutUntilItEnds) {
    SessionGate gate;
    auto before = gate.pass();
    ASSERT_TRUE(before);
    EXPECT_TRUE(gate.admits(*before));
    ASSERT_TRUE(gate.open()) << "a sign-in while open";
    EXPECT_TRUE(gate.admits(*before)) << "opening an open gate keeps its passes";

    gate.end_begins();
    EXPECT_FALSE(gate.admits(*before));
    EXPECT_FALSE(gate.pass());
    EXPECT_FALSE(gate.open()) << "no sign-in starts the session while the logout runs";
    gate.end_begins();  // a second logout at once
    gate.end_finished();
    EXPECT_FALSE(gate.open()) << "the second logout still runs";
    gate.end_finished();
    EXPECT_FALSE(gate.pass()) << "shut after the logout too";

    auto after = gate.open();
    ASSERT_TRUE(after);
    EXPECT_TRUE(gate.admits(*after));
    EXPECT_FALSE(gate.admits(*before)) << "the old session's pass stays stale";
}

}  // namespace
}  // namespace tavrin
