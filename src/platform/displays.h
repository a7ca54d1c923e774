// The attached monitors as the windowing system reports them. The rules that
// turn them into displays (numbers, names, choice, labels) live with the
// capture subsystem; this interface only reads the system.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/result.h"

namespace tavrin::platform {

// Names one monitor at the system. On X11 `device` is the RandR monitor name;
// empty means the whole screen (a server without monitor information).
struct MonitorHandle {
    std::string device;

    bool operator==(const MonitorHandle&) const = default;
};

// One monitor in the system's order. The rectangle is in virtual-desktop
// pixels and may be empty (a monitor outside the screen).
struct MonitorRecord {
    MonitorHandle handle;
    std::optional<std::string> friendly_name;  // the panel's own name, when it reports one
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool primary = false;
};

// The current mode of a monitor, each side read separately; a side that
// could not be read is absent.
struct ModeSize {
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
};

class Displays {
public:
    virtual ~Displays() = default;

    // Every monitor, in the system's order; the system's error text when the
    // enumeration itself failed.
    virtual Result<std::vector<MonitorRecord>> monitors() = 0;

    // The monitor holding the desktop's origin; an error text when there is none.
    virtual Result<MonitorHandle> primary_monitor() = 0;

    // The panel's own name of a monitor, when the system knows one.
    virtual std::optional<std::string> friendly_name(const MonitorHandle& monitor) = 0;

    // The size of the monitor's current mode.
    virtual ModeSize current_mode(const MonitorHandle& monitor) = 0;

    // The backend of this platform.
    static Result<std::unique_ptr<Displays>> create();
};

}  // namespace tavrin::platform
