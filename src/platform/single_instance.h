// One running instance per user session. The first process owns a lock and
// listens on a local socket; a later one hands over its argv and working
// directory there and exits.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/core/result.h"

namespace tavrin::platform {

struct SecondStart {
    std::vector<std::string> argv;
    std::string cwd;
};

class SingleInstance {
public:
    virtual ~SingleInstance() = default;
    // Delivers every hand-over from a later start. Called on the thread that
    // `post_to_main` of the caller chooses (the callback itself is invoked
    // on a listener thread; the caller marshals it).
    virtual void on_second_start(std::function<void(SecondStart)> callback) = 0;
};

enum class InstanceRole { Primary, HandedOver };

struct AcquireResult {
    InstanceRole role;
    std::unique_ptr<SingleInstance> instance;  // set for Primary only
};

// `app_id` names the lock and the socket ("app.tavrin.desktop").
// Primary: this process owns the instance. HandedOver: another process runs;
// argv and cwd were sent to it and the caller should exit with code 0.
Result<AcquireResult> acquire_single_instance(const std::string& app_id, const SecondStart& self);

}  // namespace tavrin::platform
