/*
 * Turns the feed's JSON text into one release for one target, stopping at the first member that is
 * missing or unusable. The version comes first, then the optional texts, then the target's entry
 * under "platforms".
 */
#include "update/manifest.h"

#include "lib/json/reader.h"
#include "lib/json/strict.h"

namespace tavrin::update {

Result<ManifestRelease> read_manifest(std::string_view text, std::string_view target) {
    auto doc = json::parse_strict(text);
    if (!doc) return doc.error();
    json::ObjectReader root(*doc, "manifest");
    if (auto st = root.check(); !st) return st.error();

    ManifestRelease release;
    auto version = root.string("version");
    if (!version) return version.error();
    auto parsed = parse_version(*version);
    if (!parsed) return context("member `version`: ", parsed.error());
    release.version = std::move(*parsed);
    // Built from the parsed version, not copied from the document, so "v0.3.0" is kept as "0.3.0".
    release.version_text = release.version.to_string();

    // Two layers: a reader error ends the whole read, while a merely absent member becomes an
    // empty string.
    auto notes = root.optional<std::string>("notes");
    if (!notes) return notes.error();
    release.notes = notes->value_or("");
    auto pub_date = root.optional<std::string>("pub_date");
    if (!pub_date) return pub_date.error();
    release.pub_date = pub_date->value_or("");

    auto platforms = root.object("platforms");
    if (!platforms) return platforms.error();
    if (auto st = platforms->check(); !st) return st.error();
    // Asked separately so that a missing target gets an error naming the system.
    if (!platforms->has(target)) {
        return Error("manifest offers nothing for this system (" + std::string(target) + ")");
    }
    auto entry = platforms->object(target);
    if (!entry) return entry.error();
    auto url = entry->string("url");
    if (!url) return url.error();
    auto signature = entry->string("signature");
    if (!signature) return signature.error();
    // Refused here so that a returned release has some text in both members.
    if (url->empty()) return Error("member `platforms." + std::string(target) + ".url`: empty");
    if (signature->empty()) return Error("member `platforms." + std::string(target) + ".signature`: empty");
    release.url = std::move(*url);
    release.signature = std::move(*signature);
    return release;
}

}  // namespace tavrin::update
