/*
 * Compresses plain texts with Brotli and serves them as an in-memory asset table with exact path
 * lookup.
 */
#include "fake_assets.h"

#include <stdexcept>

#include <brotli/encode.h>

namespace tavrin::shell::test {

std::vector<std::uint8_t> brotli_compress(const std::string& text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // Passed in as the room available and set by the encoder to the bytes written, which the
    // resize below relies on.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                               reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data())) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

FakeAssetTable::FakeAssetTable(std::initializer_list<std::pair<const std::string, std::string>> files) {
    for (const auto& [path, text] : files) compressed_[path] = brotli_compress(text);
    // Filled from the finished map, whose nodes stay in place, and not from the initializer list,
    // whose strings end with the constructor call. A path given twice keeps its last text, and
    // entries come out sorted by path.
    for (const auto& [path, bytes] : compressed_) entries_.push_back({path, bytes});
}

const EmbeddedAsset* FakeAssetTable::find(std::string_view path) const {
    for (const auto& entry : entries_) {
        if (entry.path == path) return &entry;
    }
    return nullptr;
}

}  // namespace tavrin::shell::test
