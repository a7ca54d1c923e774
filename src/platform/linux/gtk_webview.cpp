// The web view of a window: the page <-> core bridge, the "app" scheme,
// navigation policy and the page's alert/confirm.
#include <string_view>

#include <libsoup/soup.h>

#include "lib/log/log.h"
#include "platform/linux/gtk_window_system.h"
#include "platform/linux/main_loop_queue.h"

namespace tavrin::platform {
namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::shell";

bool on_our_origin(const char* uri) {
    if (!uri) return false;
    std::string_view u = uri;
    std::string_view origin = kAppOrigin;
    return u.starts_with(origin) && u.size() > origin.size() && u[origin.size()] == '/';
}

// Covers http and https only. Mail and phone links with a "_blank" target take another way,
// through the click rule in bridge_script.
bool is_web_address(std::string_view uri) {
    return uri.starts_with("http://") || uri.starts_with("https://");
}

// Answers a request of the "app" scheme from the system's asset source. Only the path selects the
// asset, and a missing path counts as "/". Each way out finishes the request, since the page would
// otherwise wait for it without end.
void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* system = static_cast<GtkWindowSystem*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = system->serve(path ? path : "/");
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto size = static_cast<gint64>(asset->bytes.size());
    // g_bytes_new copies the data. The stream may be read after this function has returned and
    // `asset` is gone.
    GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
    // Without the header fetch() reports no content type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
    // The response takes over `headers`, which is why they are not released with the other objects
    // below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// A page's command waiting for its answer. Shared so the reply is released
// even when nobody answers. The reply and the script context are the web
// engine's, usable on the main thread only, while the last reference to them
// may go on whichever thread answered the command: the release is handed to
// the main loop (dropping the context's last reference elsewhere tears down
// the engine's JavaScript VM under the main thread's feet).
struct PendingReply {
    // Adopts one reference to each object, so the caller takes both references beforehand.
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c) : reply(r), js(c) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        // The pointers are copied into the closure because this object no longer exists when the
        // main loop runs it.
        queue_on_main_loop([reply = reply, js = js] {
            g_object_unref(js);
            webkit_script_message_reply_unref(reply);
        });
    }
    WebKitScriptMessageReply* reply;
    JSCContext* js;
};

// Turns a page's postMessage into an IpcMessage and hands it to the window's callback. The answer
// may come later, through `message.reply`. A message from a foreign page is still passed on, with
// `own_origin` false, so the receiver has to check that flag. With no callback set, FALSE tells
// WebKit that nobody handles the message.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* w = static_cast<GtkAppWindow*>(data);
    if (!w->callbacks.on_ipc) return FALSE;
    char* body = jsc_value_to_json(value, 0);
    IpcMessage message;
    message.label = w->label;
    message.body_json = body ? body : "";
    g_free(body);
    message.own_origin = on_our_origin(webkit_web_view_get_uri(w->view));

    // The handler's own arguments are borrowed for the call only. These two references keep the
    // reply and the context alive until the command is answered or dropped.
    webkit_script_message_reply_ref(reply);
    JSCContext* js = static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)));
    // std::function needs a copyable closure. All copies of the reply share this one object, so
    // the references are released once, after the last copy goes.
    auto pending = std::make_shared<PendingReply>(reply, js);
    message.reply = [pending](const std::string& envelope) {
        // The envelope is JSON text and reaches the page as a parsed value. If it yields no value,
        // the page's promise is rejected, so the caller does not hang.
        JSCValue* answer = jsc_value_new_from_json(pending->js, envelope.c_str());
        if (answer) {
            webkit_script_message_reply_return_value(pending->reply, answer);
            g_object_unref(answer);
        } else {
            webkit_script_message_reply_return_error_message(pending->reply, "invalid reply");
        }
    };
    w->callbacks.on_ipc(std::move(message));
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<GtkAppWindow*>(data);
    if (event == WEBKIT_LOAD_STARTED && w->callbacks.on_load_started) w->callbacks.on_load_started(w->label);
}

// Decides where a view may go: application pages load, new windows are refused, and web links are
// handed to the browser. TRUE means the decision was made here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    // Leaves responses to WebKit's default. This must come before the cast below, which fits only
    // the two navigation kinds.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* w = static_cast<GtkAppWindow*>(data);
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* raw = webkit_uri_request_get_uri(request);
    std::string uri = raw ? raw : "";

    // No second view is made for a new window, whatever its address. A web address still opens
    // outside the program, and anything else is dropped.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        if (is_web_address(uri)) w->owner->open_external(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // The two about: addresses are those of empty and inline-document frames, which fail the
    // origin test but belong to the page that embeds them.
    if (on_our_origin(uri.c_str()) || uri == "about:blank" || uri == "about:srcdoc") {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Our pages never leave the application origin; a followed web link goes to the browser.
    if (is_web_address(uri) &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
        w->owner->open_external(uri);
    }
    // A clicked web link gets here too: it opens in the browser and its navigation is still
    // refused. A script that sets the location to an https address is refused without opening
    // anything.
    log::debug(kTarget, "navigation blocked", {{"label", w->label}});
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Shows alert and confirm as the program's own dialogs, with the window's title. FALSE for the
// other kinds, such as prompt and beforeunload, leaves them to WebKit.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
    auto* w = static_cast<GtkAppWindow*>(data);
    const auto kind = webkit_script_dialog_get_dialog_type(dialog);
    if (kind != WEBKIT_SCRIPT_DIALOG_ALERT && kind != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    const char* message = webkit_script_dialog_get_message(dialog);
    GtkWindow* parent = w->owner->parent_for_dialog(view);
    const char* title_raw = parent ? gtk_window_get_title(parent) : nullptr;
    std::string title = title_raw ? title_raw : "";
    // The dialog outlives this handler: the reference keeps it open, and the page's script
    // waiting, until a closure below closes and releases it. Each closure therefore has to run
    // once.
    webkit_script_dialog_ref(dialog);
    if (kind == WEBKIT_SCRIPT_DIALOG_ALERT) {
        show_message_dialog(parent, title, message ? message : "", [dialog] {
            webkit_script_dialog_close(dialog);
            webkit_script_dialog_unref(dialog);
        });
    } else {
        show_confirm_dialog(parent, title, message ? message : "", [dialog](bool confirmed) {
            // The answer must be set before the close, because closing lets the page's confirm()
            // return.
            webkit_script_dialog_confirm_set_confirmed(dialog, confirmed);
            webkit_script_dialog_close(dialog);
            webkit_script_dialog_unref(dialog);
        });
    }
    return TRUE;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>') {
            char buf[8];
            g_snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

// `system` is kept as a raw pointer for on_app_request, so it has to outlive the requests of this
// context.
void register_app_scheme(WebKitWebContext* context, GtkWindowSystem* system) {
    webkit_web_context_register_uri_scheme(context, "app", on_app_request, system, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
}

// Builds the view with its message channel, bridge script and handlers. `w` is the handlers' data,
// so it must keep its address until GtkWindowSystem::forget disconnects them. That function also
// drops the reference held in `w.content`. `related` is null for the first window, which then uses
// `context`.
WebKitWebView* create_app_web_view(GtkAppWindow& w, WebKitWebContext* context, const WindowSettings& settings,
                                   WebKitWebView* related) {
    w.content = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no message can arrive unheard. The name after
    // "::" must equal the registered one and the one the bridge posts to.
    g_signal_connect(w.content, "script-message-with-reply-received::tavrin", G_CALLBACK(on_script_message), &w);
    webkit_user_content_manager_register_script_message_handler_with_reply(w.content, "tavrin", nullptr);
    // Injection at document start puts the bridge in place before the page's own scripts run.
    // Embedded frames do not get it.
    WebKitUserScript* script = webkit_user_script_new(
        bridge_script(settings.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w.content, script);
    webkit_user_script_unref(script);

    WebKitSettings* web_settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
    webkit_settings_set_enable_developer_extras(web_settings, FALSE);

    // One web process for all windows: each one costs some 200 MiB otherwise.
    // A related view takes its context from the view it is related to.
    auto* view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                        "user-content-manager", w.content, "settings",
                                                        web_settings, nullptr))
                         : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                        "user-content-manager", w.content, "settings",
                                                        web_settings, nullptr));
    g_object_unref(web_settings);
    // The view paints its own background, which would cover the window area that make_transparent
    // has cleared.
    if (settings.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &w);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &w);
    return view;
}

// In the page, invoke() unwraps the envelope: {"ok":true,"value":5} resolves to 5,
// {"ok":false,"error":"no"} rejects with "no", and other shapes reject with 'invalid reply'.
// Events come back through __dispatch with an id from transformCallback; unknown ids are ignored,
// and a `once` entry is removed before its function runs.
std::string bridge_script(const std::string& label) {
    // The bridge of the page <-> core contract plus the rule that opens
    // "_blank" web, mail and phone links with the system's handler.
    static constexpr std::string_view kBody = R"JS(
  if (window.__TAVRIN_IPC__) return;
  const post = (message) => window.webkit.messageHandlers.tavrin.postMessage(message);
  const callbacks = new Map();
  let nextId = 1;
  function invoke(cmd, args) {
    return post({ cmd: String(cmd), args: args === undefined || args === null ? {} : args }).then((envelope) => {
      if (envelope && envelope.ok === true) return envelope.value;
      throw envelope && typeof envelope.error === 'string' ? envelope.error : 'invalid reply';
    });
  }
  function transformCallback(fn, once = false) {
    const id = nextId++;
    callbacks.set(id, { fn, once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function __dispatch(handlerId, event) {
    const entry = callbacks.get(handlerId);
    if (!entry) return;
    if (entry.once) callbacks.delete(handlerId);
    try { entry.fn(event); } catch (e) { console.error(e); }
  }
  Object.defineProperty(window, '__TAVRIN_IPC__', {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback, __dispatch, label }),
    writable: false, configurable: false, enumerable: false,
  });
  const external = /^(https?:\/\/|mailto:|tel:)/;
  document.addEventListener('click', (event) => {
    const start = event.target instanceof Element ? event.target : event.target && event.target.parentElement;
    const link = start ? start.closest('a') : null;
    if (!link) return;
    const href = link.getAttribute('href') || '';
    if (href === '' || link.target !== '_blank' || !external.test(href)) return;
    event.preventDefault();
    invoke('plugin:shell|open', { path: href }).catch((e) => console.error(e));
  });
)JS";
    // The function wrapper makes the body's early `return` legal and keeps its names out of the
    // page's globals. `label` has to be declared ahead of the body, which puts it into the frozen
    // bridge object.
    return "(function () {\n  const label = " + json_string(label) + ";" + std::string(kBody) + "})();\n";
}

}  // namespace tavrin::platform
