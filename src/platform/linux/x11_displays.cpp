// Monitors from XRandR: the server's monitor list (user-defined monitors
// included), clipped to the screen, with the panel name from the EDID of the
// monitor's first output.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "lib/core/utf8.h"
#include "platform/displays.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_monitor_rect.h"

// Xlib defines Status as a macro: its headers come last and the code says Result<void>.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace tavrin::platform {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Every query below opens a connection of its own and closes it on return, so no X state is shared
// between calls.
Result<DisplayPtr> open_display() {
    x11::install_error_handlers();
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) return make_error("XOpenDisplay failed: cannot open the X display");
    return display;
}

// The display product name descriptor (tag 0xFC) of an EDID block.
std::optional<std::string> edid_product_name(const unsigned char* edid, std::size_t len) {
    if (len < 128) return std::nullopt;
    for (std::size_t off = 54; off + 18 <= 126; off += 18) {
        const unsigned char* d = edid + off;
        if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
        std::string name;
        for (int i = 5; i < 18 && d[i] != 0x0A && d[i] != 0; ++i) name += static_cast<char>(d[i]);
        // The descriptor is meant to be ASCII; a panel may put anything there.
        return utf8_lossy(name);
    }
    return std::nullopt;
}

std::optional<std::string> output_edid_name(Display* dpy, RROutput output) {
    // True asks for the atom only if it exists. If nobody has created it, no output can carry the
    // property.
    Atom edid_atom = XInternAtom(dpy, "EDID", True);
    if (edid_atom == None) return std::nullopt;
    x11::ErrorTrap trap(dpy);
    unsigned char* data = nullptr;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, rest = 0;
    // The length is in 32-bit units: 128 of them are 512 bytes, ample for the 128-byte base block.
    // The property is left in place for other readers.
    int rc = XRRGetOutputProperty(dpy, output, edid_atom, 0, 128, False, False, AnyPropertyType, &type,
                                  &format, &count, &rest, &data);
    std::optional<std::string> name;
    if (rc == Success && !trap.failed() && data && format == 8) name = edid_product_name(data, count);
    if (data) XFree(data);
    return name;
}

struct Monitor {
    MonitorRecord record;
    // Copied out because the server's list is freed before the names are looked up.
    RROutput first_output = None;
};

Result<std::vector<Monitor>> read_monitors(Display* dpy) {
    int event_base = 0, error_base = 0;
    if (!XRRQueryExtension(dpy, &event_base, &error_base)) return make_error("RandR extension missing");
    Window root = DefaultRootWindow(dpy);
    const std::int64_t root_w = DisplayWidth(dpy, DefaultScreen(dpy));
    const std::int64_t root_h = DisplayHeight(dpy, DefaultScreen(dpy));
    x11::ErrorTrap trap(dpy);
    int n = 0;
    XRRMonitorInfo* list = XRRGetMonitors(dpy, root, True, &n);
    if (trap.failed()) {
        if (list) XRRFreeMonitors(list);
        return make_error("XRRGetMonitors failed: " + trap.text());
    }
    std::vector<Monitor> out;
    for (int i = 0; i < n; ++i) {
        const XRRMonitorInfo& m = list[i];
        Monitor mon;
        mon.record.handle.device = x11::monitor_name(dpy, m.name);
        // A monitor reaching past the screen can only be captured where they overlap.
        const std::int64_t left = std::max<std::int64_t>(m.x, 0);
        const std::int64_t top = std::max<std::int64_t>(m.y, 0);
        const std::int64_t right = std::min<std::int64_t>(std::int64_t{m.x} + m.width, root_w);
        const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{m.y} + m.height, root_h);
        mon.record.x = static_cast<std::int32_t>(left);
        mon.record.y = static_cast<std::int32_t>(top);
        mon.record.width = right - left;
        mon.record.height = bottom - top;
        mon.record.primary = m.primary != 0;
        if (m.noutput > 0 && m.outputs) mon.first_output = m.outputs[0];
        out.push_back(std::move(mon));
    }
    if (list) XRRFreeMonitors(list);
    for (auto& mon : out) {
        if (mon.first_output != None) mon.record.friendly_name = output_edid_name(dpy, mon.first_output);
    }
    return out;
}

class X11Displays final : public Displays {
public:
    Result<std::vector<MonitorRecord>> monitors() override {
        auto dpy = open_display();
        if (!dpy) return dpy.error();
        auto list = read_monitors(dpy->get());
        if (!list) return list.error();
        std::vector<MonitorRecord> out;
        for (auto& m : *list) out.push_back(std::move(m.record));
        return out;
    }

    // The monitor holding the desktop's origin; the whole screen stands for
    // it when the server lists none there.
    Result<MonitorHandle> primary_monitor() override {
        auto dpy = open_display();
        if (!dpy) return dpy.error();
        if (auto list = read_monitors(dpy->get()); list) {
            for (auto& m : *list) {
                const auto& r = m.record;
                // Goes by position, not by the record's `primary` flag. Clipping has made x and y
                // at least 0, so the test accepts a monitor that starts at exactly 0,0 and has a
                // positive size.
                if (r.x <= 0 && r.y <= 0 && r.x + r.width > 0 && r.y + r.height > 0) return r.handle;
            }
        }
        // Also returned when the list can't be read. current_mode takes the empty device name to
        // mean the whole screen.
        return MonitorHandle{};
    }

    std::optional<std::string> friendly_name(const MonitorHandle& monitor) override {
        auto dpy = open_display();
        if (!dpy) return std::nullopt;
        auto list = read_monitors(dpy->get());
        if (!list) return std::nullopt;
        for (auto& m : *list) {
            // No value can mean an unknown monitor or one whose EDID holds no name.
            if (m.record.handle == monitor) return m.record.friendly_name;
        }
        return std::nullopt;
    }

    ModeSize current_mode(const MonitorHandle& monitor) override {
        auto dpy = open_display();
        if (!dpy) return {};
        if (monitor.device.empty()) {
            const int screen = DefaultScreen(dpy->get());
            return {static_cast<std::uint32_t>(DisplayWidth(dpy->get(), screen)),
                    static_cast<std::uint32_t>(DisplayHeight(dpy->get(), screen))};
        }
        auto list = read_monitors(dpy->get());
        if (!list) return {};
        for (auto& m : *list) {
            if (m.record.handle != monitor) continue;
            // A size outside the unsigned 32-bit range, such as the -80 of a monitor beyond the
            // screen, is reported as unknown instead of wrapping to a huge number.
            auto side = [](std::int64_t v) -> std::optional<std::uint32_t> {
                if (v < 0 || v > UINT32_MAX) return std::nullopt;
                return static_cast<std::uint32_t>(v);
            };
            return {side(m.record.width), side(m.record.height)};
        }
        return {};
    }
};

}  // namespace

Result<std::unique_ptr<Displays>> Displays::create() { return std::unique_ptr<Displays>(std::make_unique<X11Displays>()); }

}  // namespace tavrin::platform
