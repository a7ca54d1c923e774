// Writes a whole text to a file descriptor, retrying short and interrupted
// writes; gives up silently when the descriptor refuses (the log has nowhere
// else to report it).
#pragma once

#include <string_view>

namespace tavrin::log {

void write_all(int fd, std::string_view text);

// write_all to standard error.
void write_to_stderr(std::string_view text);

}  // namespace tavrin::log
