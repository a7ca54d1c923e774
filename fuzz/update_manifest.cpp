// The update feed's manifest: whatever is read must hold a version that reads
// back as itself, an address and a signature, and order consistently against
// the running version.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "update/manifest.h"
#include "update/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto release = tavrin::update::read_manifest(text, "linux-x86_64");
    if (!release) return 0;
    FUZZ_CHECK(!release->url.empty() && !release->signature.empty(), "a release without address or signature");

    auto again = tavrin::update::parse_version(release->version_text);
    FUZZ_CHECK(again.ok(), "a version text that does not read back");
    FUZZ_CHECK(again->to_string() == release->version_text, "a version text that changes on a second reading");
    FUZZ_CHECK(tavrin::update::compare_versions(*again, release->version) == 0, "a version unequal to itself");

    static const auto current = tavrin::update::parse_version("0.2.0");
    const bool newer = tavrin::update::is_newer(release->version, *current);
    const bool older = tavrin::update::is_newer(*current, release->version);
    FUZZ_CHECK(!(newer && older), "a version both newer and older than the running one");
    return 0;
}
