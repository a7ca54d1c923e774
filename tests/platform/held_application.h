// A D-Bus-activated application for the opener tests: it owns its name on the
// session bus and holds every org.freedesktop.Application.Open call until the
// test answers it, as a handler that takes long to start would.
#pragma once

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::platform::testing {

class HeldApplication {
public:
    // `name` is the application id, e.g. "org.tavrin.TestHeld"; error() says
    // why it could not start.
    explicit HeldApplication(std::string name);
    ~HeldApplication();
    HeldApplication(const HeldApplication&) = delete;
    HeldApplication& operator=(const HeldApplication&) = delete;

    const std::string& error() const { return error_; }
    // Addresses of the Open calls received so far.
    std::vector<std::string> opened() const;
    // Answers every held call: success, or a D-Bus error with `failure` as its message.
    void answer(std::optional<std::string> failure = std::nullopt);

private:
    static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

    std::string error_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    unsigned registration_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::vector<GDBusMethodInvocation*> held_;
};

}  // namespace tavrin::platform::testing
