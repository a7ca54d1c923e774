#include "platform/linux/web_engine_env.h"

#include <atomic>

namespace tavrin::platform {
namespace {

constexpr const char* kJitVariable = "JSC_useJIT";

// Whether the variable is ours to keep from children.
std::atomic<bool> jit_variable_added{false};

}  // namespace

void set_web_engine_environment() {
    // The pages run little script: the JIT's executable memory and compiler
    // threads cost some 8 MiB in the web process and buy no speed there
    // (start-up code runs once). WebKit has no setting for it.
    if (g_getenv(kJitVariable) != nullptr) return;
    g_setenv(kJitVariable, "false", FALSE);
    jit_variable_added = true;
}

gchar** child_environment() {
    gchar** env = g_get_environ();
    if (jit_variable_added) env = g_environ_unsetenv(env, kJitVariable);
    return env;
}

GAppLaunchContext* new_child_launch_context() {
    GAppLaunchContext* context = g_app_launch_context_new();
    if (jit_variable_added) g_app_launch_context_unsetenv(context, kJitVariable);
    return context;
}

}  // namespace tavrin::platform
