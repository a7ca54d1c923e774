// How a subsystem announces an application event: a name and a JSON payload,
// to every window and core listener, or to one window only. Any thread.
// The shell's App is the real one; tests record what is emitted.
#pragma once

#include <string>

#include "shell/json.h"

namespace tavrin::shell {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(const std::string& event, const json& payload) = 0;
    virtual void emit_to(const std::string& label, const std::string& event, const json& payload) = 0;
};

}  // namespace tavrin::shell
