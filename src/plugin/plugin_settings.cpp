/*
 * Turns two addresses fixed at build time into strings and stops the build when either is
 * undefined.
 */
#include "plugin/plugin_settings.h"

#include "plugin/intellij_plugin.h"

#ifndef TAVRIN_PLUGIN_FEED_BASE_URL
#error "TAVRIN_PLUGIN_FEED_BASE_URL must be defined by the build"
#endif
#ifndef TAVRIN_WEB_APP_URL
#error "TAVRIN_WEB_APP_URL must be defined by the build"
#endif

namespace tavrin::plugin {

std::string builtin_plugin_feed_base_url() { return TAVRIN_PLUGIN_FEED_BASE_URL; }

// Trailing slashes are cut because kHelpPath starts with its own.
std::string builtin_plugin_help_url() {
    std::string base = TAVRIN_WEB_APP_URL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + std::string(kHelpPath);
}

}  // namespace tavrin::plugin
