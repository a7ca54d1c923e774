#include "plugin/plugin_feed.h"

#include <algorithm>
#include <cctype>

#include "lib/core/hex.h"
#include "lib/core/utf8.h"

namespace tavrin::plugin {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr std::pair<std::string_view, char> kNamed[] = {
    {"amp", '&'}, {"quot", '"'}, {"lt", '<'}, {"gt", '>'}, {"apos", '\''}};

// Digits of the longest numeric reference read ("#x" or "#" before them): a
// few leading zeros before U+10FFFF. Its body is longer than every name.
constexpr std::size_t kMaxNumericDigits = 8;
constexpr std::size_t kMaxEntityBody = 2 + kMaxNumericDigits;

// The code point of "#123" or "#x7B"; none when it is not a valid character.
std::optional<char32_t> numeric_reference(std::string_view body) {
    body.remove_prefix(1);
    int base = 10;
    if (!body.empty() && (body.front() == 'x' || body.front() == 'X')) {
        base = 16;
        body.remove_prefix(1);
    }
    if (body.empty() || body.size() > kMaxNumericDigits) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : body) {
        int digit = base == 16 ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
        if (value > 0x10FFFF) return std::nullopt;
    }
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(value);
}

}  // namespace

std::string plugin_feed_url(std::string_view base_url) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    return std::string(base_url) + "/v2/intellij/updatePlugins.xml";
}

async::Task<Result<std::string>> fetch_plugin_feed(const http::Client& client, std::string url) {
    auto op = client.send(http::Request{.method = "GET", .url = std::move(url)});
    auto response = co_await std::move(op);
    if (!response) co_return response.error();
    if (response->status >= 400 && response->status <= 599) co_return Error("feed answered " + response->status_line());
    co_return utf8_lossy(response->body);
}

std::optional<std::string> find_plugin_entry(std::string_view feed) {
    // The search starts from the id and widens to both sides, so other attributes may stand before
    // or after it in the tag.
    auto id = feed.find("id=\"app.tavrin.plugin\"");
    if (id == std::string_view::npos) return std::nullopt;
    auto open = feed.rfind('<', id);
    if (open == std::string_view::npos) return std::nullopt;
    auto close = feed.find('>', id);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(feed.substr(open, close - open));
}

std::optional<std::string> xml_attr(std::string_view tag, std::string_view name) {
    std::string pattern = std::string(name) + "=\"";
    for (auto at = tag.find(pattern); at != std::string_view::npos; at = tag.find(pattern, at + 1)) {
        // A hit that ends a longer attribute name is passed over: for "version", the text
        // since-version="1" has "-" before the match, so the search goes on from the next
        // character.
        if (at == 0 || !is_blank(tag[at - 1])) continue;
        auto start = at + pattern.size();
        auto end = tag.find('"', start);
        if (end == std::string_view::npos) return std::nullopt;
        std::string value = decode_xml_entities(tag.substr(start, end - start));
        if (value.empty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::string decode_xml_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Only a ";" within reach of the longest entity can end one: a text
        // of lone "&" costs one short look each, not a search to its end.
        const std::string_view reach = text[i] == '&' ? text.substr(i + 1, kMaxEntityBody + 1) : std::string_view();
        const auto semi = reach.find(';');
        if (semi == std::string_view::npos) {
            out += text[i++];
            continue;
        }
        const std::string_view body = reach.substr(0, semi);
        std::optional<char32_t> cp;
        if (body.starts_with('#')) {
            cp = numeric_reference(body);
        } else {
            for (auto [entity, c] : kNamed) {
                if (body == entity) cp = static_cast<char32_t>(c);
            }
        }
        if (!cp) {
            out += text[i++];
            continue;
        }
        append_utf8(out, *cp);
        i += 1 + body.size() + 1;
    }
    return out;
}

std::optional<PluginRelease> read_plugin_release(std::string_view feed) {
    auto entry = find_plugin_entry(feed);
    if (!entry) return std::nullopt;
    auto url = xml_attr(*entry, "url");
    auto version = xml_attr(*entry, "version");
    auto sha256 = xml_attr(*entry, "sha256");
    if (!url || !version || !sha256 || !url->starts_with("https://")) return std::nullopt;
    std::string digest = *sha256;
    std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::tolower(c); });
    // SHA-256 has 32 bytes, two digits each. A bad digest drops the whole release, so the
    // installer is not handed a text that no archive could match.
    if (digest.size() != 64 || !std::all_of(digest.begin(), digest.end(), [](char c) { return hex_value(c) >= 0; })) {
        return std::nullopt;
    }
    return PluginRelease{std::move(*url), std::move(*version), std::move(digest)};
}

}  // namespace tavrin::plugin
