// The shell's own commands that pages of ours use.
#include <array>
#include <string_view>

#include "lib/log/log.h"
#include "platform/opener.h"
#include "shell/app_impl.h"

namespace tavrin::shell {
namespace {

// Event names: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(const std::string& name) {
    // The loop below would accept an empty name, as it has no character to object to.
    if (name.empty()) return false;
    for (char c : name) {
        // Explicit ranges do not depend on the locale, and they refuse the bytes of non-ASCII
        // letters such as "é".
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

Result<std::string> string_arg(const Invocation& call, const char* name) {
    auto it = call.args.find(name);
    // Nothing is converted: a number or null under this name is refused just like a missing
    // argument.
    if (it == call.args.end() || !it->is_string()) {
        return make_error("invalid args `" + std::string(name) + "` for command `" + call.command +
                          "`: expected a string");
    }
    return it->get<std::string>();
}

Result<std::uint64_t> id_arg(const Invocation& call, const char* name) {
    auto it = call.args.find(name);
    if (it == call.args.end() || !it->is_number_unsigned()) {
        // 5 is parsed as an unsigned integer, but 5.0 as a float, which is accepted here when it
        // holds a whole number. -1 is a signed integer and is refused.
        if (it != call.args.end() && it->is_number_float()) {
            double v = it->get<double>();
            // The limit is 2^53, below which a double holds every whole number exactly. The range
            // must be tested before the cast, since casting a negative or too large double is
            // undefined. The round trip then sorts out fractions: 5.0 becomes 5 and compares
            // equal, 5.5 becomes 5 and does not.
            if (v >= 0 && v < 9007199254740992.0 && v == static_cast<double>(static_cast<std::uint64_t>(v))) {
                return static_cast<std::uint64_t>(v);
            }
        }
        return make_error("invalid args `" + std::string(name) + "` for command `" + call.command +
                          "`: expected a non-negative integer");
    }
    return it->get<std::uint64_t>();
}

Result<std::string> event_arg(const Invocation& call) {
    auto event = string_arg(call, "event");
    if (!event) return event;
    // A name that is a string but has a forbidden character gets its own error, apart from the one
    // for a missing argument.
    if (!valid_event_name(*event)) return make_error("invalid event name");
    return event;
}

json payload_arg(const Invocation& call) {
    auto it = call.args.find("payload");
    // A page that sends no payload makes listeners receive null.
    return it == call.args.end() ? json(nullptr) : *it;
}

}  // namespace

// The pattern "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+" as a scan: a
// regex engine recurses per character and overflows the stack on long input.
// After the scheme: a word character, then at least one more character that
// is not a line break.
bool openable_url(const std::string& url) {
    static constexpr std::array<std::string_view, 4> kSchemes = {"mailto:", "tel:", "http://", "https://"};
    auto word = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    const std::string_view text = url;
    for (std::string_view scheme : kSchemes) {
        if (!text.starts_with(scheme)) continue;
        const std::string_view rest = text.substr(scheme.size());
        // Two characters settle it, because the pattern has no end anchor and whatever follows
        // them is accepted. "tel:12" passes with '1' as the word character and '2' as the rest;
        // "tel:1" fails for want of a second character.
        return rest.size() >= 2 && word(rest[0]) && rest[1] != '\n' && rest[1] != '\r';
    }
    return false;
}

Status App::open_external(const std::string& url) {
    // Both shell|open and addresses handed over by the window system come through here, so one
    // check covers the two.
    if (!openable_url(url)) return make_error("the address may not be opened: it does not match the allowed pattern");
    return opener_.open_url(url);
}

void App::Impl::open_external(const std::string& url) {
    // The window system's callback expects no result, so a failure can only be logged.
    if (auto opened = app.open_external(url); !opened)
        log::warn(kShellTarget, "opening an address failed", {{"err", opened.error().text()}});
}

void App::Impl::run_builtin(Invocation& call) {
    const std::string name = call.command.substr(std::string_view("plugin:").size());
    auto answer = [&call](CommandResult result) { call.reply(std::move(result)); };
    const auto& config = app.context().config;

    if (name == "app|version") return answer(json(config.version));
    if (name == "app|name") return answer(json(config.product_name));
    if (name == "app|identifier") return answer(json(config.identifier));

    if (name == "event|listen") {
        auto event = event_arg(call);
        if (!event) return answer(event.error());
        auto handler = id_arg(call, "handler");
        if (!handler) return answer(handler.error());
        auto window = windows.find(call.window_label);
        if (window == windows.end()) return answer(make_error("window is gone"));
        const std::uint64_t id = next_page_listener++;
        window->second.listeners[id] = {*event, *handler};
        answer(json(id));
        // Hand over what was sent to this window before anyone listened.
        auto& pending = window->second.pending;
        std::vector<PendingEvent> due;
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->event == *event) {
                due.push_back(std::move(*it));
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& e : due) dispatch(call.window_label, id, *handler, e.event, e.payload);
        // Says when a page is ready for an event, which nothing else on the
        // outside shows: the page's script has run up to its listener.
        log::debug(kShellTarget, "page listens",
                   {{"label", call.window_label}, {"event", *event}, {"kept", due.size()}});
        return;
    }
    if (name == "event|unlisten") {
        auto id = id_arg(call, "eventId");
        if (!id) return answer(id.error());
        auto window = windows.find(call.window_label);
        if (window != windows.end()) window->second.listeners.erase(*id);
        return answer(json(nullptr));
    }
    if (name == "event|emit") {
        auto event = event_arg(call);
        if (!event) return answer(event.error());
        app.emit(*event, payload_arg(call), EventTarget::all());
        return answer(json(nullptr));
    }
    if (name == "event|emit_to") {
        auto event = event_arg(call);
        if (!event) return answer(event.error());
        auto target = call.args.find("target");
        EventTarget to;
        if (target != call.args.end() && target->is_string()) {
            to = EventTarget::window(target->get<std::string>());
        } else if (target != call.args.end() && target->is_object()) {
            const std::string kind = target->value("kind", "");
            if (kind == "Any") {
                to = EventTarget::all();
            } else if (kind == "App") {
                to = EventTarget::app();
            } else if (target->contains("label") && (*target)["label"].is_string()) {
                to = EventTarget::window((*target)["label"].get<std::string>());
            } else {
                return answer(make_error("invalid args `target` for command `" + call.command + "`"));
            }
        } else {
            return answer(make_error("invalid args `target` for command `" + call.command + "`"));
        }
        app.emit(*event, payload_arg(call), to);
        return answer(json(nullptr));
    }
    if (name == "window|close") {
        auto closed = app.close_window(call.window_label);
        if (!closed) return answer(closed.error());
        return answer(json(nullptr));
    }
    if (name == "shell|open") {
        auto path = string_arg(call, "path");
        if (!path) return answer(path.error());
        if (auto opened = app.open_external(*path); !opened) return answer(opened.error());
        return answer(json(nullptr));
    }
    answer(make_error("command " + call.command + " not available"));
}

}  // namespace tavrin::shell
