// The plugin feed: an XML plugin repository list on the download server whose
// element for our plugin names the archive, its version and its SHA-256.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/async/runtime.h"
#include "lib/core/result.h"
#include "lib/http/client.h"

namespace tavrin::plugin {

// base (trailing "/" dropped) + "/v2/intellij/updatePlugins.xml"
std::string plugin_feed_url(std::string_view base_url);

// GET the feed; a transport failure or a 4xx/5xx status fails. Invalid UTF-8 is replaced.
async::Task<Result<std::string>> fetch_plugin_feed(const http::Client& client, std::string url);

// The start tag (from "<", without ">") holding id="app.tavrin.plugin".
std::optional<std::string> find_plugin_entry(std::string_view feed);

// The value of attribute `name` (after a blank, double-quoted), XML entities
// decoded; none when missing or empty.
std::optional<std::string> xml_attr(std::string_view tag, std::string_view name);

// &amp; &quot; &lt; &gt; &apos; and numeric references decoded; anything
// else that starts with "&" is kept as written.
std::string decode_xml_entities(std::string_view text);

// What the installer takes from the feed, checked: an https address, a
// non-empty version and 64 hexadecimal digits (in lower case here).
struct PluginRelease {
    std::string url;
    std::string version;
    std::string sha256;
};
std::optional<PluginRelease> read_plugin_release(std::string_view feed);

}  // namespace tavrin::plugin
