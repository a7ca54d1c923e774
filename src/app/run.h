// The program's start-up: logging, the fatal-error hook, the shell with its
// facilities, the compiled context, then the window event loop for the rest
// of the process's life.
#pragma once

#include <string>
#include <vector>

#include "shell/app.h"

namespace tavrin::app {

[[noreturn]] void run(int argc, char** argv);

// Called on the main thread of the running instance when the program is
// started again.
void on_second_instance(shell::App& app, const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace tavrin::app
