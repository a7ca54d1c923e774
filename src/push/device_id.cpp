/*
 * Turns the stored text into a device id at start; a failed read or malformed text is logged,
 * while a missing id gives none without a log line.
 */
#include "push/device_id.h"

#include "lib/log/log.h"

namespace tavrin::push {

std::optional<Uuid> load_device_id_at_start(const auth::StorePtr& store) {
    auto text = auth::load_device_id(store);
    if (!text) {
        log::warn(log::kLib, "failed to read device_id from keychain", {{"e", text.error().chain()}});
        return std::nullopt;
    }
    if (!*text) return std::nullopt;
    auto id = Uuid::parse(**text);
    if (!id) {
        log::warn(log::kLib, "stored device_id invalid uuid, will re-pair", {{"e", id.error().chain()}});
        return std::nullopt;
    }
    return *id;
}

}  // namespace tavrin::push
