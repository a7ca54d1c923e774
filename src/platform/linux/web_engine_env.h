// Settings of the web views' JavaScript engine that WebKit reads only from
// the environment its web process inherits. Programs we start (a browser
// built on WebKit, say) must not inherit them.
#pragma once

#include <gio/gio.h>

namespace tavrin::platform {

// Call before the first web view exists. A value already in our own
// environment wins and is left to children too.
void set_web_engine_environment();

// The environment for a program we start: ours without what
// set_web_engine_environment added. Free with g_strfreev.
gchar** child_environment();

// A launch context with that environment. Unref when done.
GAppLaunchContext* new_child_launch_context();

}  // namespace tavrin::platform
