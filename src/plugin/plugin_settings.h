// The built-in addresses of the plugin feed and of the help page.
#pragma once

#include <string>

namespace tavrin::plugin {

// The download server that serves the plugin feed.
std::string builtin_plugin_feed_base_url();

// The web application's page on installing the plugin.
std::string builtin_plugin_help_url();

}  // namespace tavrin::plugin
