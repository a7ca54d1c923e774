// The plugin zip reader: the archive read entry by entry (names, streamed
// contents, the descriptor read by name within its limit), then unpacked the
// way the installer does into a fresh scratch folder. Nothing may appear
// outside the folder, nothing but files and folders inside it, and no more
// than the limits allow.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "check.h"
#include "plugin/target_install.h"
#include "plugin/zip_archive.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr tavrin::plugin::UnpackLimits kLimits{.max_unpacked_bytes = 8192, .max_entries = 16};
constexpr std::size_t kDescriptorLimit = 1024;

void read_entries(std::string_view bytes) {
    auto archive = tavrin::plugin::ZipArchive::open_memory(bytes);
    if (!archive) return;
    const std::uint64_t count = archive->entry_count();
    for (std::uint64_t i = 0; i < count && i < kLimits.max_entries; ++i) {
        (void)archive->entry_name(i);
        std::uint64_t streamed = 0;
        (void)archive->stream_entry(i, [&](std::string_view chunk) -> tavrin::Result<void> {
            FUZZ_CHECK(!chunk.empty() && chunk.size() <= 8192, "a chunk of an unexpected size");
            streamed += chunk.size();
            if (streamed > kLimits.max_unpacked_bytes) return tavrin::Error("enough");
            return {};
        });
    }
    if (auto xml = archive->read_entry("META-INF/plugin.xml", kDescriptorLimit)) {
        FUZZ_CHECK(xml->size() <= kDescriptorLimit, "an entry read beyond its limit");
    }
}

void check_unpacked(const fs::path& into) {
    std::uint64_t files = 0;
    std::uint64_t total = 0;
    fuzz::walk(into, [&](const fs::path&, const struct stat& st) {
        if (S_ISDIR(st.st_mode)) return;
        FUZZ_CHECK(S_ISREG(st.st_mode), "the unpacker made a link or a special file");
        ++files;
        total += static_cast<std::uint64_t>(st.st_size);
    });
    FUZZ_CHECK(files <= kLimits.max_entries, "more files than the entry limit");
    FUZZ_CHECK(total <= kLimits.max_unpacked_bytes, "more bytes than the size limit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    read_entries(bytes);

    const fuzz::ScratchFolder scratch;
    const fs::path& into = scratch.folder();
    (void)tavrin::plugin::unpack_plugin_zip(bytes, into, kLimits);
    const std::string outside = scratch.escaped();
    FUZZ_CHECK(outside.empty(), ("the unpacker wrote outside its folder: " + outside).c_str());
    check_unpacked(into);
    return 0;
}
