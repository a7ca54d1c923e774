#pragma once

#include <exception>
#include <string>

namespace tavrin::async {

// A readable text for an exception that escaped a task.
std::string describe_exception(std::exception_ptr error);

// True for the exception an aborted task unwinds with.
bool is_abort(std::exception_ptr error);

}  // namespace tavrin::async
