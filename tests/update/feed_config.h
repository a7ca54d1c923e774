// The updater's settings for a test feed: an https server with a test CA,
// the test's release key, an installed 0.2.0 for linux-x86_64.
#pragma once

#include "plugin/tls_server.h"
#include "update/minisign_tool.h"
#include "update/updater.h"

namespace tavrin::update::testing {

inline UpdaterConfig feed_config(const plugin::testing::TlsServer& server, const MinisignKey& key) {
    UpdaterConfig c;
    c.endpoint = server.url("/v2/latest.json");
    c.pubkey = key.configured();
    c.current_version = "0.2.0";
    c.target = "linux-x86_64";
    c.http.ca_file = server.ca_file().string();
    return c;
}

}  // namespace tavrin::update::testing
