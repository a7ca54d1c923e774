/*
 * Wraps three macros set by the build in functions, so callers depend on the linked definition and
 * not on the macros; a build lacking one stops at the #error.
 */
#include "lib/settings/build_identity.h"

#if !defined(TAVRIN_APP_VERSION) || !defined(TAVRIN_UPDATE_BASE_URL) || !defined(TAVRIN_UPDATER_PUBKEY)
#error "the build defines TAVRIN_APP_VERSION, TAVRIN_UPDATE_BASE_URL and TAVRIN_UPDATER_PUBKEY"
#endif

namespace tavrin {

std::string_view app_version() { return TAVRIN_APP_VERSION; }
std::string_view update_feed_base_url() { return TAVRIN_UPDATE_BASE_URL; }
std::string_view updater_public_key() { return TAVRIN_UPDATER_PUBKEY; }

}  // namespace tavrin
