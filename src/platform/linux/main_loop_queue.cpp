#include "platform/linux/main_loop_queue.h"

#include <memory>

#include <glib.h>

namespace tavrin::platform {
namespace {

gboolean run_queued(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_queued(gpointer data) { std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data)); }

}  // namespace

void queue_on_main_loop(std::function<void()> fn) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_queued, std::make_unique<std::function<void()>>(std::move(fn)).release(),
                          free_queued);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace tavrin::platform
