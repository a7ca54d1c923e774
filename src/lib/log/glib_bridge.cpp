// GLib (and GTK, WebKit) report through g_log; their lines join our pipeline
// and pass the same filter.
#include <glib.h>

#include <cstring>
#include <string>

#include "lib/log/logger.h"

namespace tavrin::log {
namespace {

// The flags are a bit set and may carry bits besides the level, so they are tested by mask, from
// the most severe down. What matches no mask counts as debug.
Level level_of(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::Error;
    if (flags & G_LOG_LEVEL_WARNING) return Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::Info;
    return Level::Debug;
}

// The domain "Gtk" becomes "glib::Gtk", so a directive "glib=warn" covers every domain as well as
// messages without one.
std::string target_of(const char* domain) {
    if (!domain || !*domain) return "glib";
    return std::string("glib::") + domain;
}

void forward(const char* domain, GLogLevelFlags flags, std::string_view message) {
    const Level level = level_of(flags);
    const std::string target = target_of(domain);
    if (!enabled(level, target)) return;
    write(level, target, message);
}

GLogWriterOutput structured_writer(GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer) {
    const char* domain = nullptr;
    std::string_view message;
    for (gsize i = 0; i < n_fields; ++i) {
        const GLogField& f = fields[i];
        // A negative length marks a null-terminated value; only then can the domain be used as a C
        // string.
        if (std::strcmp(f.key, "GLIB_DOMAIN") == 0 && f.length < 0) {
            domain = static_cast<const char*>(f.value);
        } else if (std::strcmp(f.key, "MESSAGE") == 0 && f.value) {
            // With a length given, the text need not end in a null byte, so the view takes its
            // size from the field.
            message = f.length < 0 ? std::string_view(static_cast<const char*>(f.value))
                                   : std::string_view(static_cast<const char*>(f.value),
                                                      static_cast<std::size_t>(f.length));
        }
    }
    forward(domain, flags, message);
    // Reported as handled even when the filter refused the line, because that is a decision and
    // not a failed write.
    return G_LOG_WRITER_HANDLED;
}

void unstructured_handler(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer) {
    forward(domain, flags, message ? std::string_view(message) : std::string_view());
}

}  // namespace

// GLib has two routes: structured messages reach the writer function, while g_log() calls go to
// the default handler. The writer function may be set only once per process.
void forward_glib_logs() {
    g_log_set_writer_func(structured_writer, nullptr, nullptr);
    g_log_set_default_handler(unstructured_handler, nullptr);
}

}  // namespace tavrin::log
