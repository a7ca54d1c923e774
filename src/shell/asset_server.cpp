/*
 * Turns a request path into a table key, tries a short chain of fallback keys and unpacks the
 * entry that matched. serve_asset drives the rest: it hands the stored bytes to brotli_decompress
 * and asks mime_for_path for the type. Nothing is cached, so each request decompresses again, and
 * failures come back as a Result.
 */
#include "shell/asset_server.h"

#include <array>

#include <brotli/decode.h>

#include "lib/http/percent.h"
#include "lib/log/log.h"

namespace tavrin::shell {
namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::shell";

bool ends_with(std::string_view text, std::string_view suffix) {
    // The size test comes first because a suffix longer than the text would make the subtraction
    // wrap around.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string_view mime_for_path(std::string_view path) {
    if (ends_with(path, ".html")) return "text/html";
    if (ends_with(path, ".js")) return "text/javascript";
    if (ends_with(path, ".css")) return "text/css";
    if (ends_with(path, ".woff2")) return "font/woff2";
    return "application/octet-stream";
}

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return make_error("brotli: cannot create decoder");
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 16384> chunk{};
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // All input is supplied up front, so a decoder that wants more input ends the loop, and the
    // stream counts as truncated. Empty input ends the same way.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        out.insert(out.end(), chunk.data(), next_out);
    }
    // Built before the state is destroyed, since the error code is read from it.
    std::string reason = result == BROTLI_DECODER_RESULT_ERROR
                             ? BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state))
                             : "truncated input";
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return make_error("brotli: " + reason);
    return out;
}

Result<ServedAsset> serve_asset(const EmbeddedAssetTable& table, std::string_view request_path) {
    std::string_view raw = request_path;
    // The root path "/" becomes empty here and so ends up as "/index.html".
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = http::percent_decode(raw);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }

    const std::string wanted = "/" + path;
    const EmbeddedAsset* asset = table.find(wanted);
    if (!asset) {
        // For "/room" the keys tried are "/room", "/room.html", "/room/index.html" and
        // "/index.html", in that order.
        const std::string fallbacks[] = {wanted + ".html", wanted + "/index.html", "/index.html"};
        std::string_view missed = wanted;
        for (const auto& fallback : fallbacks) {
            log::debug(kTarget, "asset not found, trying fallback",
                       {{"path", missed}, {"fallback", fallback}});
            asset = table.find(fallback);
            if (asset) break;
            missed = fallback;
        }
    }
    if (!asset) return make_error("asset not found: " + wanted);

    auto body = brotli_decompress(asset->brotli);
    if (!body) return context("cannot decompress " + std::string(asset->path) + ": ", body.error());
    // Key and type come from the entry found, so "/room" answered by "/index.html" is served as
    // text/html.
    return ServedAsset{std::string(asset->path), std::move(*body),
                       std::string(mime_for_path(asset->path))};
}

}  // namespace tavrin::shell
