// Which window may call which of the shell's built-in commands
// ("plugin:<area>|<command>"). The application's own commands are not
// governed by it.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::shell {

class CommandAccessList {
public:
    // Allowed when the command has a grant naming `window_label` and the
    // calling page is our own content.
    bool allowed(std::string_view command, std::string_view window_label, bool own_origin) const;
    // Number of built-in commands with a grant.
    std::size_t size() const;

    static const CommandAccessList& instance();
};

// "Command plugin:window|close not allowed by ACL"
std::string acl_refusal_text(std::string_view command);

}  // namespace tavrin::shell
