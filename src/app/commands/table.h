// The command table: every name a page may call, how it runs (on the main
// thread inside the call, or as a task of the async runtime) and its body.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/commands/args.h"
#include "app/services.h"
#include "lib/async/runtime.h"
#include "shell/app.h"

namespace tavrin::app {

enum class CommandKind { Sync, Async };

using SyncCommand = shell::CommandResult (*)(Services&, const CommandArgs&);
using AsyncCommand = async::Task<shell::CommandResult> (*)(Services&, shell::json args);

struct CommandSpec {
    std::string_view name;
    CommandKind kind;
    SyncCommand sync = nullptr;    // for CommandKind::Sync
    AsyncCommand async = nullptr;  // for CommandKind::Async; null until its subsystem exists
};

// The 27 commands, in the order of the table.
std::span<const CommandSpec> command_table();

// The shell's dispatcher: false when the name is none of ours (or its body
// does not exist in this build), and the shell rejects the call as not found.
bool invoke_handler(Services& services, shell::Invocation& call);

}  // namespace tavrin::app
