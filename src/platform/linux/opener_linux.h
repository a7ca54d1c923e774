// The opener of the Linux build: GIO's default handlers and g_spawn_async.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/opener.h"

namespace tavrin::platform {

// open_url and open_folder return once the default handler is known and its
// launch is handed to the main loop; they never wait for the handler itself
// (a D-Bus-activated one can take seconds to start). A launch that fails
// after that is logged at WARN. Callable from any thread.
class LinuxOpener final : public Opener {
public:
    LinuxOpener();

    Status open_url(const std::string& url) override;
    Status open_folder(const std::string& path) override;
    Status spawn(const std::string& program, const std::vector<std::string>& args) override;

    // Launches handed over whose handler has not answered yet.
    std::size_t launches_in_flight() const { return in_flight_->load(); }

private:
    std::shared_ptr<std::atomic<std::size_t>> in_flight_;
};

}  // namespace tavrin::platform
