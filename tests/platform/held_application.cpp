/*
 * Plays a D-Bus application whose callers stay waiting until the test decides. The constructor
 * connects, registers the object and claims the name, then a thread runs a private main context in
 * which on_method stores each call. The test reads the addresses with opened and releases the
 * callers with answer, from its own thread, so mutex_ guards both lists. After construction
 * error() must be empty, or no thread is serving.
 */
#include "held_application.h"

#include <algorithm>

namespace tavrin::platform::testing {
namespace {

constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" direction="in"/></method>
    <method name="Open">
      <arg type="as" direction="in"/><arg type="a{sv}" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" direction="in"/><arg type="av" direction="in"/><arg type="a{sv}" direction="in"/>
    </method>
  </interface>
</node>)";

// Frees the error, so the pointer must not be used again; null gives a fixed text.
std::string take(GError* err) {
    std::string text = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return text;
}

// "org.tavrin.TestHeld" -> "/org/tavrin/TestHeld", as GIO derives it.
std::string object_path(std::string name) {
    std::replace(name.begin(), name.end(), '.', '/');
    return "/" + name;
}

}  // namespace

// The object is registered before the name is requested, so whoever sees the name finds the object
// behind it. Each early return leaves loop_ null and the thread unstarted, a state the destructor
// can handle.
HeldApplication::HeldApplication(std::string name) {
    GError* err = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!address) {
        error_ = "no session bus: " + take(err);
        return;
    }
    context_ = g_main_context_new();
    // Calls are dispatched to the context that is thread-default while registering.
    g_main_context_push_thread_default(context_);
    // A connection of its own instead of the process-wide shared one, so the destructor can close
    // it without cutting off other users.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    g_free(address);
    if (connection_) {
        node_ = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        static const GDBusInterfaceVTable vtable{&HeldApplication::on_method, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection_, object_path(name).c_str(), node_->interfaces[0],
                                                          &vtable, this, nullptr, &err);
    }
    g_main_context_pop_thread_default(context_);
    if (!connection_ || registration_ == 0) {
        error_ = "cannot serve the application: " + take(err);
        return;
    }
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (!reply) {
        error_ = "cannot own " + name + ": " + take(err);
        return;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // 1 means that this connection is now the primary owner. As queueing was declined, an owned
    // name yields another value here instead of a place in line.
    if (result != 1) {
        error_ = "the name " + name + " is taken";
        return;
    }
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
}

// Held callers are answered while the connection is still open. Then the loop stops and the thread
// is joined before anything it uses is released. loop_ is non-null exactly when the thread was
// started.
HeldApplication::~HeldApplication() {
    answer("the test ended");
    if (loop_) {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
    }
    if (connection_) {
        if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    if (node_) g_dbus_node_info_unref(node_);
    if (context_) g_main_context_unref(context_);
}

std::vector<std::string> HeldApplication::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

// The list is swapped out under the lock and answered outside it, so on_method is not blocked by
// the replies. A call that arrives meanwhile stays held for the next answer. A null value is an
// empty reply, which fits methods without output arguments.
void HeldApplication::answer(std::optional<std::string> failure) {
    std::vector<GDBusMethodInvocation*> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(held_);
    }
    // Each return takes over the invocation's reference.
    for (auto* invocation : held) {
        if (failure) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", failure->c_str());
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }
}

// Runs on the loop's thread. Every method is held, but only Open adds addresses. Both happen under
// one lock, so a test that sees an address in opened() can answer that call at once.
void HeldApplication::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* app = static_cast<HeldApplication*>(self);
    std::lock_guard lock(app->mutex_);
    if (g_strcmp0(method, "Open") == 0) {
        GVariantIter* uris = nullptr;
        g_variant_get(parameters, "(as@a{sv})", &uris, nullptr);
        const char* uri = nullptr;
        while (g_variant_iter_next(uris, "&s", &uri)) app->opened_.emplace_back(uri);
        g_variant_iter_free(uris);
    }
    app->held_.push_back(invocation);
}

}  // namespace tavrin::platform::testing
