// The plugin feed, twice per input: the input as a whole feed, and the input
// as a version written (escaped, with named and numeric references) into an
// otherwise sound entry of ours, which must read back as exactly that text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "plugin/plugin_feed.h"

namespace {

constexpr std::string_view kDigest = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

bool lower_hex(std::string_view s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// What a feed's writer may put in an attribute for `text`: the characters
// that must be escaped as named references, and some others as decimal or
// hexadecimal references, chosen by their value so both forms get exercised.
std::string escaped(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '&': out += "&amp;"; continue;
            case '"': out += "&quot;"; continue;
            case '<': out += "&lt;"; continue;
            case '>': out += c % 2 == 0 ? "&gt;" : "&#62;"; continue;
            case '\'': out += "&apos;"; continue;
            default: break;
        }
        if (c != 0 && c < 0x80 && c % 7 == 0) {
            out += "&#" + std::to_string(c) + ";";
        } else if (c != 0 && c < 0x80 && c % 5 == 0) {
            out += "&#x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            out += ';';
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (auto release = tavrin::plugin::read_plugin_release(input)) {
        FUZZ_CHECK(release->url.starts_with("https://"), "a plugin address that is not https");
        FUZZ_CHECK(!release->version.empty(), "a plugin release without a version");
        FUZZ_CHECK(release->sha256.size() == 64 && lower_hex(release->sha256), "a digest that is not 64 lower-case hex digits");
        FUZZ_CHECK(tavrin::plugin::find_plugin_entry(input).has_value(), "a release read from no entry of ours");
    }

    if (input.empty()) return 0;
    const std::string feed = "<plugins>\n  <plugin id=\"app.tavrin.plugin\" url=\"https://dl.example/p.zip\" version=\"" +
                             escaped(input) + "\" sha256=\"" + std::string(kDigest) + "\"/>\n</plugins>\n";
    auto written = tavrin::plugin::read_plugin_release(feed);
    FUZZ_CHECK(written.has_value(), "a sound entry of ours does not read");
    FUZZ_CHECK(written->version == input, "an escaped version does not read back as written");
    FUZZ_CHECK(written->url == "https://dl.example/p.zip", "the address changed on the way");
    return 0;
}
