// What this build is and where it looks for updates. Defined in a source of
// its own so a program can be linked with another identity without
// recompiling anything else.
#pragma once

#include <string_view>

namespace tavrin {

// The running application's version, e.g. "0.2.0".
std::string_view app_version();

// The update feed's base address and the release signing key's public half
// (the base64 of a minisign public key file).
std::string_view update_feed_base_url();
std::string_view updater_public_key();

}  // namespace tavrin
