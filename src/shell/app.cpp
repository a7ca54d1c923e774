#include "shell/app.h"

#include <exception>

#include "lib/log/log.h"
#include "platform/opener.h"
#include "shell/app_impl.h"
#include "shell/asset_server.h"

namespace tavrin::shell {
namespace {

// Leading slashes are stripped before one is added, so "index.html" and "/index.html" give the
// same address. An empty path gives the origin followed by "/".
std::string page_url(const std::string& path) {
    std::string_view p = path;
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    return std::string(platform::kAppOrigin) + "/" + std::string(p);
}

std::string envelope(const CommandResult& result) {
    json out = result.ok() ? json{{"ok", true}, {"value", result.value()}}
                           : json{{"ok", false}, {"error", result.error().text()}};
    // With the replace handler, invalid UTF-8 in a value or error text becomes a replacement
    // character; the default handler would throw and the page would get no answer.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

App::App(const AppContext& context, platform::WindowSystem& windows, platform::Opener& opener)
    : context_(context), windows_(windows), opener_(opener), impl_(std::make_unique<Impl>(*this)) {
    const EmbeddedAssetTable* assets = context_.assets;
    // Captures the table pointer by value and not the App, so the table must outlive the window
    // system's use of this provider. A null table and a failed lookup both come out as "no asset".
    windows_.set_asset_provider([assets](const std::string& path) -> std::optional<platform::Asset> {
        if (!assets) return std::nullopt;
        auto served = serve_asset(*assets, path);
        if (!served) {
            log::warn(kShellTarget, "asset request failed", {{"err", served.error().text()}});
            return std::nullopt;
        }
        return platform::Asset{std::move(served->body), std::move(served->mime)};
    });
    // The window system is only referenced here and may still hold this handler after the App is
    // gone; the token must be checked before impl_ is touched.
    std::weak_ptr<int> alive = impl_->alive;
    windows_.set_external_url_handler([this, alive](const std::string& url) {
        if (alive.lock()) impl_->open_external(url);
    });
    if (!context_.default_icon_rgba.empty()) {
        windows_.set_default_icon(context_.default_icon_rgba, context_.default_icon_size);
    }
}

App::~App() = default;

void App::set_invoke_handler(InvokeHandler handler) { impl_->invoke_handler = std::move(handler); }

Status App::create_window(const WindowSettings& settings) {
    if (impl_->windows.contains(settings.label)) {
        return make_error("a window labelled " + settings.label + " already exists");
    }
    // The serial tells this window from a later one with the same label. The entry is made before
    // the platform window, so that callbacks arriving during creation already find it.
    const std::uint64_t serial = impl_->next_serial++;
    impl_->windows[settings.label].serial = serial;

    std::weak_ptr<int> alive = impl_->alive;
    Impl* impl = impl_.get();
    // Wraps an Impl member function as a callback that turns into a no-op once the token has
    // expired. The weak pointer matters: a shared one would keep the token alive and defeat the
    // check.
    auto guarded = [alive, impl](auto fn) {
        return [alive, impl, fn](auto&&... args) {
            if (alive.lock()) (impl->*fn)(std::forward<decltype(args)>(args)...);
        };
    };
    platform::WindowCallbacks callbacks;
    callbacks.on_ipc = guarded(&Impl::on_ipc);
    callbacks.on_load_started = guarded(&Impl::on_load_started);
    callbacks.on_destroyed = guarded(&Impl::on_destroyed);
    // A close request changes no state here; the window's entry is removed when on_destroyed runs.
    callbacks.on_close_requested = [](const std::string&) {};

    auto created = windows_.create_window(settings, page_url(settings.url), std::move(callbacks));
    if (!created) {
        // Callbacks may have removed or replaced the entry while the platform call ran, so it is
        // looked up again and erased only if it still carries this call's serial.
        auto it = impl_->windows.find(settings.label);
        if (it != impl_->windows.end() && it->second.serial == serial) impl_->windows.erase(it);
        return tavrin::context("cannot create window " + settings.label + ": ", created.error());
    }
    return {};
}

bool App::has_window(const std::string& label) const { return impl_->windows.contains(label); }

void App::show_and_focus(const std::string& label) {
    if (!has_window(label)) return;
    (void)windows_.show(label);
    (void)windows_.unminimize(label);
    (void)windows_.focus(label);
}

Status App::close_window(const std::string& label) {
    if (!has_window(label)) return make_error("no window labelled " + label);
    return windows_.close(label);
}

bool App::windows_on_main_thread() const { return windows_.on_main_thread(); }

bool App::window_exists(const std::string& label) {
    // Off the main thread with no loop running, call_on_main gives false, so false does not prove
    // that the window is absent.
    return call_on_main([this, label] { return has_window(label); });
}

Status App::build_window(const WindowSettings& settings) {
    return call_on_main([this, settings] { return create_window(settings); });
}

Status App::close_window_by_label(const std::string& label) {
    return call_on_main([this, label] { return close_window(label); });
}

Status App::destroy_window_by_label(const std::string& label) {
    return call_on_main([this, label]() -> Status {
        if (!has_window(label)) return make_error("no window labelled " + label);
        return windows_.destroy(label);
    });
}

Status App::place_window(const std::string& label, int x, int y, int width, int height) {
    // The check and the call run in one main-thread task, so no other queued task can remove the
    // window between them.
    return call_on_main([this, label, x, y, width, height]() -> Status {
        if (!has_window(label)) return make_error("no window labelled " + label);
        return windows_.set_geometry(label, x, y, width, height);
    });
}

Status App::set_click_through(const std::string& label) {
    return call_on_main([this, label]() -> Status {
        if (!has_window(label)) return make_error("no window labelled " + label);
        return windows_.set_click_through(label);
    });
}

Status App::reveal_window(const std::string& label) {
    return call_on_main([this, label]() -> Status {
        if (!has_window(label)) return make_error("no window labelled " + label);
        return windows_.show_inactive(label);
    });
}

int App::window_scale(const std::string& label) {
    auto scale = call_on_main([this, label]() -> Result<int> { return windows_.scale_factor(label); });
    return scale.value_or(1);
}

// Core listeners run first and have finished when window delivery is started. An emission to a
// single window skips them.
void App::emit(const std::string& event, const json& payload, EventTarget target) {
    if (target.kind != EventTarget::Kind::Window) {
        // Handlers are collected under the lock and called after its release, so a handler may
        // itself call listen or unlisten. The shared pointers keep a handler alive if it is
        // removed meanwhile, which also means it can still be called once after unlisten.
        std::vector<std::shared_ptr<EventHandler>> handlers;
        {
            std::lock_guard lock(impl_->core_mutex);
            for (const auto& [id, listener] : impl_->core_listeners) {
                if (listener.event == event) handlers.push_back(listener.handler);
            }
        }
        for (const auto& handler : handlers) (*handler)(payload);
    }
    Impl* impl = impl_.get();
    switch (target.kind) {
        case EventTarget::Kind::All:
            impl->on_main([impl, event, payload] {
                // Labels are copied first because deliver calls into the platform, and a change to
                // the map would break the iteration. A window that disappears on the way is
                // skipped by the lookup in deliver.
                std::vector<std::string> labels;
                for (const auto& [label, window] : impl->windows) labels.push_back(label);
                // Broadcasts are not kept: a window with no listener for the event misses it.
                for (const auto& label : labels) impl->deliver(label, event, payload, false);
            });
            break;
        case EventTarget::Kind::Window:
            impl->on_main([impl, label = target.label, event, payload] {
                // An event addressed to one window is kept until that window listens for it.
                impl->deliver(label, event, payload, true);
            });
            break;
        case EventTarget::Kind::App:
            // The core listeners called above are the whole audience for this kind.
            break;
    }
}

std::uint64_t App::listen(const std::string& event, EventHandler handler) {
    const std::uint64_t id = impl_->next_core_listener++;
    std::lock_guard lock(impl_->core_mutex);
    impl_->core_listeners[id] = {event, std::make_shared<EventHandler>(std::move(handler))};
    return id;
}

void App::unlisten(std::uint64_t id) {
    std::lock_guard lock(impl_->core_mutex);
    // An unknown or already removed id erases nothing.
    impl_->core_listeners.erase(id);
}

// On the main thread `fn` finishes before this returns, ahead of tasks that were queued earlier.
void App::run_on_main(std::function<void()> fn) {
    if (windows_.on_main_thread()) {
        fn();
    } else {
        windows_.post(std::move(fn));
    }
}

void App::exit(int code) { windows_.quit(code); }

int App::run(std::function<void(App&)> on_ready) {
    // Set before the loop starts, so that call_on_main on other threads queues its work instead of
    // failing at once.
    loop_running_ = true;
    const int code = windows_.run([this, on_ready = std::move(on_ready)] {
        for (const auto& settings : context_.config.windows) {
            auto created = create_window(settings);
            // A window that cannot be created is logged and skipped; the remaining ones and
            // `on_ready` still get their turn.
            if (!created) {
                log::error(kShellTarget, "window creation failed", {{"err", created.error().text()}});
            }
        }
        if (on_ready) on_ready(*this);
    });
    loop_running_ = false;
    return code;
}

void App::handle_ipc(Invocation call, bool own_origin) {
    auto reject = [&call](std::string text) {
        if (call.reply) call.reply(make_error(std::move(text)));
    };
    if (call.command.starts_with("plugin:")) {
        // Without an access list every built-in command is refused.
        if (!context_.access || !context_.access->allowed(call.command, call.window_label, own_origin)) {
            reject(acl_refusal_text(call.command));
            return;
        }
        impl_->run_builtin(call);
        return;
    }
    if (!own_origin) {
        reject("Command " + call.command + " not allowed from this page");
        return;
    }
    bool handled = false;
    try {
        // Returning true makes the handler responsible for the reply, which it may send later from
        // another thread. An unset handler counts as "not found".
        handled = impl_->invoke_handler && impl_->invoke_handler(*this, call);
    } catch (const std::exception& e) {
        // The exception text goes to the log only; the page learns just the command name. If the
        // handler had already replied before throwing, the reply function ignores this second
        // answer.
        log::error(kShellTarget, "command handler failed", {{"command", call.command}, {"err", e.what()}});
        reject("command " + call.command + " failed");
        return;
    }
    if (!handled) reject("command " + call.command + " not found");
}

// --- Impl ---

void App::Impl::on_main(std::function<void()> fn) {
    platform::WindowSystem& ws = app.windows_;
    // Guards the gap between posting and running: a queued task that finds the token expired drops
    // `fn` without calling it.
    std::weak_ptr<int> token = alive;
    auto guarded = [token, fn = std::move(fn)] {
        if (token.lock()) fn();
    };
    if (ws.on_main_thread()) {
        guarded();
    } else {
        ws.post(std::move(guarded));
    }
}

std::function<void(CommandResult)> App::Impl::make_reply(const std::string& label, std::uint64_t serial,
                                                        platform::IpcReply reply) {
    // Shared between all copies of the returned function, so one answer goes out however many
    // copies are called.
    auto done = std::make_shared<std::atomic<bool>>(false);
    platform::WindowSystem* ws = &app.windows_;
    std::weak_ptr<int> token = alive;
    Impl* self = this;
    return [=](CommandResult result) {
        // exchange returns the previous value, so of several racing callers exactly one sees false
        // and goes on.
        if (done->exchange(true)) return;
        // The text is built on the calling thread; looking up the window and sending wait for the
        // main thread.
        auto deliver = [=, text = envelope(result)] {
            if (!token.lock()) return;
            auto it = self->windows.find(label);
            // A label can be reused. If "main" had serial 3 when it called and was closed and
            // reopened with serial 7, the late answer must not reach the new page.
            if (it == self->windows.end() || it->second.serial != serial) {
                log::debug(kShellTarget, "reply dropped: window gone", {{"label", label}});
                return;
            }
            reply(text);
        };
        if (ws->on_main_thread()) {
            deliver();
        } else {
            ws->post(std::move(deliver));
        }
    };
}

void App::Impl::on_ipc(platform::IpcMessage message) {
    auto it = windows.find(message.label);
    if (it == windows.end()) return;
    Invocation call;
    call.window_label = message.label;
    // Made before the body is parsed, so that a malformed message can be answered too.
    call.reply = make_reply(message.label, it->second.serial, std::move(message.reply));

    // Exceptions are off: bad JSON comes back as a discarded value, tested first below. The object
    // test must precede the member access.
    json body = json::parse(message.body_json, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
        call.reply(make_error("invalid command message"));
        return;
    }
    call.command = body["cmd"].get<std::string>();
    auto args = body.find("args");
    // Missing and null arguments both become {}, so handlers can search call.args as an object
    // without checking its type.
    if (args == body.end() || args->is_null()) {
        call.args = json::object();
    } else if (args->is_object()) {
        call.args = std::move(*args);
    } else {
        call.reply(make_error("arguments of command " + call.command + " must be an object"));
        return;
    }
    app.handle_ipc(std::move(call), message.own_origin);
}

void App::Impl::on_load_started(const std::string& label) {
    auto it = windows.find(label);
    if (it == windows.end()) return;
    // The first load keeps what was sent before it; a reload starts afresh.
    if (!it->second.loaded_once) {
        it->second.loaded_once = true;
        return;
    }
    // Handler numbers were supplied by the page that is being replaced, so neither its listeners
    // nor events queued during its time are carried over.
    it->second.listeners.clear();
    it->second.pending.clear();
}

void App::Impl::on_destroyed(const std::string& label) {
    // Erase first, then test: the last window to go ends the loop with code 0. Replies still due
    // to this window are dropped by the check in make_reply.
    windows.erase(label);
    if (windows.empty()) app.windows_.quit(0);
}

void App::Impl::deliver(const std::string& label, const std::string& event, const json& payload,
                        bool keep) {
    auto it = windows.find(label);
    if (it == windows.end()) return;
    // Copied before dispatching, so the listener map is not being iterated while the platform is
    // called.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> targets;
    for (const auto& [id, listener] : it->second.listeners) {
        if (listener.event == event) targets.emplace_back(id, listener.handler);
    }
    if (targets.empty()) {
        if (!keep) return;
        auto& pending = it->second.pending;
        // At the limit the oldest event makes room, so the queue keeps the newest ones and stops
        // growing.
        if (pending.size() >= kPendingEventLimit) pending.pop_front();
        pending.push_back({event, payload});
        return;
    }
    for (const auto& [id, handler] : targets) dispatch(label, id, handler, event, payload);
}

void App::Impl::dispatch(const std::string& label, std::uint64_t listener_id, std::uint64_t handler,
                         const std::string& event, const json& payload) {
    // `handler` is the number the page gave and goes to the platform as the address; `id` is the
    // number event|listen answered with, the one event|unlisten takes.
    json message = {{"event", event}, {"id", listener_id}, {"payload", payload}};
    app.windows_.dispatch_event(label, handler,
                                message.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace tavrin::shell
