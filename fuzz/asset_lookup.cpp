// Request paths of the app:// scheme against the real embedded asset table:
// every path is answered from the table (the main page at worst), and the
// table's lookup finds exactly the paths it holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "shell/asset_server.h"
#include "shell/embedded_assets.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    const auto& table = tavrin::shell::embedded_assets();
    FUZZ_CHECK(!table.all().empty(), "an empty asset table");
    for (const auto& asset : table.all()) {
        FUZZ_CHECK(table.find(asset.path) == &asset, "the table does not find one of its own paths");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const auto& table = tavrin::shell::embedded_assets();

    if (const auto* hit = table.find(path)) FUZZ_CHECK(hit->path == path, "the table answered another path");

    auto served = tavrin::shell::serve_asset(table, path);
    FUZZ_CHECK(served.ok(), "a request path got no answer");
    const auto* entry = table.find(served->key);
    FUZZ_CHECK(entry != nullptr, "an answer from outside the table");
    FUZZ_CHECK(!served->mime.empty(), "an answer without a content type");
    (void)tavrin::shell::mime_for_path(path);
    return 0;
}
