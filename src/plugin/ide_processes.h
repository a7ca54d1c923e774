// Whether IntelliJ IDEA runs, read from the process list in /proc.
#pragma once

#include <filesystem>

namespace tavrin::plugin {

// True when a process under `proc_root` (normally "/proc") is IntelliJ IDEA:
// its executable or argv[0] is named idea, idea.sh or idea64, or it is a Java
// process started with com.intellij.idea.Main. Processes that vanish or
// cannot be read are skipped; an unreadable `proc_root` answers false.
bool ide_running_in(const std::filesystem::path& proc_root);

}  // namespace tavrin::plugin
