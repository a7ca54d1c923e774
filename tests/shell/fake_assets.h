// An asset table built in the test from plain texts, stored Brotli-compressed
// like the generated one.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "shell/embedded_assets.h"

namespace tavrin::shell::test {

std::vector<std::uint8_t> brotli_compress(const std::string& text);

class FakeAssetTable final : public EmbeddedAssetTable {
public:
    FakeAssetTable(std::initializer_list<std::pair<const std::string, std::string>> files);
    const EmbeddedAsset* find(std::string_view path) const override;
    std::span<const EmbeddedAsset> all() const override { return entries_; }

private:
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> compressed_;
    std::vector<EmbeddedAsset> entries_;
};

}  // namespace tavrin::shell::test
