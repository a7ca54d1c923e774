// Displays whose answers a test sets; records nothing.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/displays.h"

namespace tavrin::platform::fake {

// Until a test sets them, the answers are an empty monitor list, an error for the primary monitor
// and modes with both sides absent. The setters may run while another thread reads, since one
// mutex guards the answers.
class FakeDisplays final : public Displays {
public:
    void set_monitors(Result<std::vector<MonitorRecord>> monitors);
    // Not checked against the list: the primary may be a monitor that monitors() does not report.
    void set_primary(Result<MonitorHandle> primary);
    void set_mode(const std::string& device, ModeSize mode);

    Result<std::vector<MonitorRecord>> monitors() override;
    Result<MonitorHandle> primary_monitor() override;
    std::optional<std::string> friendly_name(const MonitorHandle& monitor) override;
    ModeSize current_mode(const MonitorHandle& monitor) override;

private:
    std::mutex mu_;
    Result<std::vector<MonitorRecord>> monitors_ = std::vector<MonitorRecord>{};
    Result<MonitorHandle> primary_ = make_error("no monitor at the origin");
    std::map<std::string, ModeSize> modes_;
};

}  // namespace tavrin::platform::fake
