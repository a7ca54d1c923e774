/*
 * Plays the panel side of the StatusNotifier protocol over a D-Bus connection of its own. Startup
 * connects, exports the watcher object, asks for its bus name and then starts a thread whose loop
 * delivers the bus callbacks, waiting up to ten seconds to learn whether the name was won. The
 * callbacks record the latest item under a mutex. Queries and clicks copy that item out and make
 * blocking calls to its bus name from the caller's thread, so an item must have registered first.
 * Replies become plain strings and MenuNode trees, and GLib errors become failed results.
 */
#include "fake_status_host.h"

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <gio/gio.h>

namespace tavrin::tray::fakes {
namespace {

// Limit for one bus call. Reading the menu or clicking makes two calls in a row, so either can
// block for about twice this long.
constexpr int kCallTimeoutMs = 5000;
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Takes ownership of the GError: its message is copied into the text before it is freed, so the
// caller must not touch the error afterwards. A null error still gives a usable text, such as
// "GetLayout: unknown error".
Error take_error(GError* error, const std::string& what) {
    std::string text = what + ": " + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return make_error(std::move(text));
}

// Converts one dbusmenu node, a tuple of id, property map and children, and recurses into the
// children. A property that is missing or has an unexpected type leaves the MenuNode default in
// place, so an item sent without "enabled" or "visible" counts as both.
MenuNode parse_node(GVariant* node) {
    MenuNode out;
    GVariant* props = nullptr;
    GVariantIter* children = nullptr;
    // "@a{sv}" hands back a new reference to the property map and "av" a heap-allocated iterator,
    // so each needs its own release below.
    g_variant_get(node, "(i@a{sv}av)", &out.id, &props, &children);
    GVariantIter prop_iter;
    g_variant_iter_init(&prop_iter, props);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // "&s" borrows the key from the map while "v" returns a new reference to the unboxed value.
    // The map therefore has to outlive this loop, and each value is released at the end of its
    // pass.
    while (g_variant_iter_next(&prop_iter, "{&sv}", &key, &value)) {
        const std::string k = key;
        if (k == "label" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) out.label = g_variant_get_string(value, nullptr);
        if (k == "type" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) out.type = g_variant_get_string(value, nullptr);
        if (k == "toggle-type" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) out.toggle_type = g_variant_get_string(value, nullptr);
        if (k == "children-display" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) out.children_display = g_variant_get_string(value, nullptr);
        if (k == "toggle-state" && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) out.toggle_state = g_variant_get_int32(value);
        if (k == "enabled" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) out.enabled = g_variant_get_boolean(value);
        if (k == "visible" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) out.visible = g_variant_get_boolean(value);
        g_variant_unref(value);
    }
    g_variant_unref(props);
    GVariant* child = nullptr;
    // Each child is boxed in a variant; reading it as "v" unwraps it, so the recursive call sees
    // the bare tuple again.
    while (g_variant_iter_next(children, "v", &child)) {
        out.children.push_back(parse_node(child));
        g_variant_unref(child);
    }
    g_variant_iter_free(children);
    return out;
}

}  // namespace

// State shared by the loop thread and the threads that call the host. GLib holds its raw address
// as callback data, so the object stays at one heap address from registration until its destructor
// has joined the thread.
struct FakeStatusHost::Impl {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    guint name_owner = 0;
    std::thread thread;
    // Carries the answer to the name request from the loop thread to the waiting start().
    std::promise<bool> name_outcome;
    bool name_reported = false;  // loop thread only
    // Set before the thread starts and only read afterwards, so it needs no lock.
    std::string only_from;

    // Guards item and registered, which the loop thread writes while test threads may be reading
    // the item.
    mutable std::mutex mu;
    std::optional<Item> item;
    std::vector<std::string> registered;

    // Also cleans up after a start() that gave up halfway, hence the check on each member. The
    // thread goes first, because the callbacks use this object; then the name and the exported
    // object are given up while the connection still exists.
    ~Impl() {
        if (thread.joinable()) {
            // Queued, so it also stops a loop that has not started running yet.
            GSource* quit = g_idle_source_new();
            g_source_set_callback(
                quit, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop,
                nullptr);
            g_source_attach(quit, context);
            g_source_unref(quit);
            thread.join();
        }
        // The loop has stopped: no callback runs any more.
        if (name_owner) g_bus_unown_name(name_owner);
        if (registration) g_dbus_connection_unregister_object(connection, registration);
        if (connection) {
            // Closing is possible because this connection is private to the host; the process's
            // shared bus connection must not be closed this way.
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        if (node) g_dbus_node_info_unref(node);
        if (loop) g_main_loop_unref(loop);
        if (context) g_main_context_unref(context);
    }

    void report_name(bool acquired) {
        // The name can be acquired and later lost, and a second set_value on the promise would
        // throw. Only the first outcome counts.
        if (name_reported) return;
        name_reported = true;
        name_outcome.set_value(acquired);
    }

    // Runs on the loop thread for each call to the watcher. Only item registrations have an
    // effect; a host registration just gets the empty reply at the end.
    static void on_method(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                          gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            // The string is borrowed from the parameters, and Item copies it. From sender ":1.7",
            // "/some/path" becomes bus name ":1.7" with that path, while "org.example.App" becomes
            // that bus name with the path "/StatusNotifierItem".
            g_variant_get(parameters, "(&s)", &service);
            // Items pass either their object path (bus name = sender) or a bus name.
            Item item = service[0] == '/' ? Item{sender, service} : Item{service, "/StatusNotifierItem"};
            const std::string announced = item.bus_name + item.object_path;
            // The filter compares the resolved bus name, not the sender. The lock ends with this
            // block, so it is not held while the signal is sent, and the signal goes out for items
            // that were filtered away too.
            if (self->only_from.empty() || item.bus_name == self->only_from) {
                std::lock_guard lock(self->mu);
                self->item = item;
                self->registered.push_back(announced);
            }
            g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", kWatcherName,
                                          "StatusNotifierItemRegistered", g_variant_new("(s)", announced.c_str()),
                                          nullptr);
        }
        // A null value sends an empty reply. The caller waits for one, so this must be reached for
        // both methods.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Answers property reads on the loop thread. After the two constants the only property left in
    // the interface is the item list, so the rest of the function builds that without checking the
    // name.
    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* property, GError**, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const std::string name = property;
        if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (name == "ProtocolVersion") return g_variant_new_int32(0);
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        std::lock_guard lock(self->mu);
        for (const auto& r : self->registered) g_variant_builder_add(&items, "s", r.c_str());
        return g_variant_builder_end(&items);
    }

    // Blocks the calling thread, not the host's loop, so the watcher can answer the tray in the
    // meantime. Floating args are consumed by the call. With a reply_type, a reply of another
    // shape comes back as null with the error set; without one, any reply is accepted.
    GVariant* call(const Item& item, const char* interface, const char* method, GVariant* args,
                   const char* reply_type, GError** error) {
        return g_dbus_connection_call_sync(connection, item.bus_name.c_str(), item.object_path.c_str(), interface,
                                           method, args, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error);
    }
};

// The root itself is tested before its children. The result points into the caller's tree and is
// valid only as long as that tree lives unchanged.
const MenuNode* find_by_label(const MenuNode& root, const std::string& label) {
    if (root.label == label) return &root;
    for (const auto& child : root.children) {
        if (auto* found = find_by_label(child, label)) return found;
    }
    return nullptr;
}

Result<std::unique_ptr<FakeStatusHost>> FakeStatusHost::start(std::string only_from) {
    auto impl = std::make_unique<Impl>();
    impl->only_from = std::move(only_from);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return take_error(error, "no session bus");

    impl->context = g_main_context_new();
    impl->loop = g_main_loop_new(impl->context, FALSE);
    // Everything below delivers its callbacks to the host's own context.
    g_main_context_push_thread_default(impl->context);
    // A new connection instead of the shared one, so the host is a separate peer on the bus with
    // its own unique name, even though the tray runs in the same process. The message-bus flag
    // makes GDBus introduce itself to the bus, which is what assigns that name.
    impl->connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!impl->connection) {
        g_main_context_pop_thread_default(impl->context);
        return take_error(error, "cannot connect to the session bus");
    }
    impl->node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {Impl::on_method, Impl::on_get_property, nullptr, {}};
    impl->registration = g_dbus_connection_register_object(impl->connection, "/StatusNotifierWatcher",
                                                           impl->node->interfaces[0], &vtable, impl.get(),
                                                           nullptr, &error);
    if (!impl->registration) {
        g_main_context_pop_thread_default(impl->context);
        return take_error(error, "cannot export the watcher");
    }
    // The object is exported before the name is requested, so whoever sees the name appear can
    // call it at once. Without queueing, a name that is already taken is reported as lost right
    // away instead of leaving start() waiting for its turn.
    impl->name_owner = g_bus_own_name_on_connection(
        impl->connection, kWatcherName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->report_name(true); },
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->report_name(false); },
        impl.get(), nullptr);
    g_main_context_pop_thread_default(impl->context);

    auto name = impl->name_outcome.get_future();
    // Moving the unique_ptr into the host below does not move the Impl, so this pointer stays good
    // for the thread.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] {
        g_main_context_push_thread_default(raw->context);
        g_main_loop_run(raw->loop);
        g_main_context_pop_thread_default(raw->context);
    });
    // Both a timeout and a refusal end here, and returning destroys impl, which stops the thread
    // and closes the connection.
    if (name.wait_for(std::chrono::seconds(10)) != std::future_status::ready || !name.get()) {
        return make_error(std::string("cannot own ") + kWatcherName);
    }
    return std::unique_ptr<FakeStatusHost>(new FakeStatusHost(std::move(impl)));
}

FakeStatusHost::FakeStatusHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because Impl is incomplete in the header, where unique_ptr could not delete it.
FakeStatusHost::~FakeStatusHost() = default;

std::optional<FakeStatusHost::Item> FakeStatusHost::item() const {
    // Returns a copy, so callers can go on to slow bus calls without holding the lock that
    // registrations need.
    std::lock_guard lock(impl_->mu);
    return impl_->item;
}

Result<std::string> FakeStatusHost::item_property(const std::string& name) {
    auto item = this->item();
    if (!item) return make_error("no item registered");
    GError* error = nullptr;
    GVariant* reply = impl_->call(*item, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), "(v)", &error);
    if (!reply) return take_error(error, "Get " + name);
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string out;
    // Strings and object paths are returned bare, since g_variant_print would put quotes around
    // them. Other types are printed without type annotations, so a boolean reads "true".
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
        out = g_variant_get_string(value, nullptr);
    } else {
        gchar* printed = g_variant_print(value, FALSE);
        out = printed;
        g_free(printed);
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
}

Result<MenuNode> FakeStatusHost::menu_layout() {
    auto item = this->item();
    if (!item) return make_error("no item registered");
    auto menu_path = item_property("Menu");
    if (!menu_path) return menu_path.error();
    GError* error = nullptr;
    const gchar* no_names[] = {nullptr};
    // The menu lives under the item's bus name but at the path its "Menu" property gives. Parent 0
    // is the root, depth -1 asks for all levels, and an empty name list asks for all properties.
    GVariant* reply = impl_->call(Item{item->bus_name, *menu_path}, "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii^as)", 0, -1, no_names), "(u(ia{sv}av))", &error);
    if (!reply) return take_error(error, "GetLayout");
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    MenuNode out = parse_node(root);
    g_variant_unref(root);
    g_variant_unref(reply);
    return out;
}

Status FakeStatusHost::click(std::int32_t id) {
    auto item = this->item();
    if (!item) return make_error("no item registered");
    auto menu_path = item_property("Menu");
    if (!menu_path) return menu_path.error();
    GError* error = nullptr;
    // Success means that the application answered the event, not that the action behind the item
    // has finished, so callers have to wait for its effect separately.
    GVariant* reply = impl_->call(Item{item->bus_name, *menu_path}, "com.canonical.dbusmenu", "Event",
                                  g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, &error);
    if (!reply) return take_error(error, "Event clicked");
    g_variant_unref(reply);
    return {};
}

}  // namespace tavrin::tray::fakes
