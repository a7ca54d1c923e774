/*
 * Pins down which built-in commands each window label may call, and that a page of foreign origin
 * gets none of the sampled ones. The tests query the shared CommandAccessList instance with a
 * command, a label and an own-origin flag, then check its size and the refusal wording.
 */
#include "shell/access_list.h"

#include <gtest/gtest.h>

namespace tavrin::shell {
namespace {

TEST(AccessList, GrantsPerWindow) {
    const auto& acl = CommandAccessList::instance();
    struct Case {
        const char* command;
        bool main, consent, overlay, overlay_frame;
    } cases[] = {
        {"plugin:event|listen", true, true, true, false},
        {"plugin:event|unlisten", true, true, true, false},
        {"plugin:event|emit", true, true, false, false},
        {"plugin:event|emit_to", true, true, false, false},
        {"plugin:window|close", true, true, false, false},
        {"plugin:shell|open", true, true, false, false},
        {"plugin:app|version", true, true, false, false},
        {"plugin:app|shell_version", true, true, false, false},
        {"plugin:menu|set_as_help_menu_for_nsapp", true, true, false, false},
        {"plugin:window|set_size", false, false, false, false},
        {"plugin:window|create", false, false, false, false},
        {"plugin:window|destroy", false, false, false, false},
        {"plugin:window|set_title", false, false, false, false},
        {"plugin:shell|execute", false, false, false, false},
        {"plugin:fs|read_file", false, false, false, false},
        {"plugin:event|listen_all", false, false, false, false},
        {"plugin:Event|listen", false, false, false, false},
    };
    // Command names match exactly: "listen_all" gains nothing from "listen", and "plugin:Event"
    // differs from "plugin:event".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(acl.allowed(c.command, "main", true), c.main);
        EXPECT_EQ(acl.allowed(c.command, "consent", true), c.consent);
        EXPECT_EQ(acl.allowed(c.command, "overlay", true), c.overlay);
        EXPECT_EQ(acl.allowed(c.command, "overlay-frame", true), c.overlay_frame);
        // Labels are case-sensitive too, and an empty label has no grants, even for commands that
        // main may call.
        EXPECT_FALSE(acl.allowed(c.command, "Main", true));
        EXPECT_FALSE(acl.allowed(c.command, "", true));
    }
}

// These labels hold plugin:event|listen when the flag is true, so here the false flag alone causes
// the refusal.
TEST(AccessList, ForeignPagesGetNothing) {
    const auto& acl = CommandAccessList::instance();
    for (const char* label : {"main", "consent", "overlay"}) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(acl.allowed("plugin:event|listen", label, false));
        EXPECT_FALSE(acl.allowed("plugin:app|version", label, false));
    }
}

// The exact count notices entries added or removed outside the sample above; a deliberate change
// to the grants must update it.
TEST(AccessList, HoldsTheGrantedCommands) {
    EXPECT_EQ(CommandAccessList::instance().size(), 106u);
}

TEST(AccessList, RefusalText) {
    EXPECT_EQ(acl_refusal_text("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
}

}  // namespace
}  // namespace tavrin::shell
