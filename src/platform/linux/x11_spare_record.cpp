#include "platform/linux/x11_spare_record.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include <X11/Xatom.h>

namespace tavrin::platform::x11 {
namespace {

constexpr std::string_view kPrefix = "_TAVRIN_INPUT_SPARES_";

bool process_alive(long pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// CARDINAL[pid, keycode...]; an empty list when the property is not one.
std::vector<long> read_record(Display* display, Atom property) {
    std::vector<long> out;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 512, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && type == XA_CARDINAL && format == 32) {
        const auto* values = reinterpret_cast<const long*>(data);  // Xlib hands 32-bit items as longs
        out.assign(values, values + count);
    }
    if (data) XFree(data);
    return out;
}

}  // namespace

SpareRecord::SpareRecord(Display* display) : display_(display) {
    // An id from this connection's range names the record uniquely on the server.
    char name[64];
    std::snprintf(name, sizeof name, "%.*s%lx", static_cast<int>(kPrefix.size()), kPrefix.data(), XAllocID(display));
    own_ = XInternAtom(display, name, False);
}

std::set<KeyCode> SpareRecord::take_leftovers() {
    std::set<KeyCode> codes;
    const Window root = DefaultRootWindow(display_);
    int count = 0;
    Atom* properties = XListProperties(display_, root, &count);
    for (int i = 0; i < count; ++i) {
        char* name = XGetAtomName(display_, properties[i]);
        const bool ours = name && std::string_view(name).starts_with(kPrefix);
        if (name) XFree(name);
        if (!ours) continue;
        // A record under our own name was left by an ended connection that
        // had this id range before us, whatever its process does now.
        const std::vector<long> record = read_record(display_, properties[i]);
        if (record.empty() || (properties[i] != own_ && process_alive(record[0]))) continue;
        for (std::size_t k = 1; k < record.size(); ++k) {
            if (record[k] > 0 && record[k] < 256) codes.insert(static_cast<KeyCode>(record[k]));
        }
        XDeleteProperty(display_, root, properties[i]);
    }
    if (properties) XFree(properties);
    return codes;
}

void SpareRecord::publish(const std::vector<KeyCode>& bound) {
    const Window root = DefaultRootWindow(display_);
    if (bound.empty()) {
        XDeleteProperty(display_, root, own_);
        return;
    }
    std::vector<long> values{static_cast<long>(::getpid())};
    values.insert(values.end(), bound.begin(), bound.end());
    XChangeProperty(display_, root, own_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
}

}  // namespace tavrin::platform::x11
