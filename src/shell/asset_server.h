// Answers requests on the application origin from the embedded asset table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/result.h"
#include "shell/embedded_assets.h"

namespace tavrin::shell {

struct ServedAsset {
    std::string key;  // the table entry that answered, e.g. "/index.html"
    std::vector<std::uint8_t> body;
    std::string mime;
};

// Request path (as in the URL, percent-encoded) -> decompressed content.
// Unknown paths fall back to the page; fails only when the table has no page
// or the stored bytes do not decompress.
Result<ServedAsset> serve_asset(const EmbeddedAssetTable& table, std::string_view request_path);

// Content type by file extension.
std::string_view mime_for_path(std::string_view path);

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace tavrin::shell
