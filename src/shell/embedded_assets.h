// The web pages, scripts, style sheets and fonts compiled into the
// executable, Brotli-compressed, keyed by absolute request path. The table
// itself is generated from the page build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavrin::shell {

struct EmbeddedAsset {
    std::string_view path;                 // "/index.html", "/assets/main-XXXXXXXX.js"
    std::span<const std::uint8_t> brotli;  // compressed bytes
};

class EmbeddedAssetTable {
public:
    // One hash and one comparison; no allocation.
    virtual const EmbeddedAsset* find(std::string_view path) const = 0;
    virtual std::span<const EmbeddedAsset> all() const = 0;

protected:
    ~EmbeddedAssetTable() = default;
};

// The generated table of this build.
const EmbeddedAssetTable& embedded_assets();

// One CSP hash source ("'sha256-...'") per script, in the order of the script
// paths. Nothing reads it while no content-security policy is configured.
std::span<const std::string_view> script_hashes();

}  // namespace tavrin::shell
