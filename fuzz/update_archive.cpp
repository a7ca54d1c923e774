// The update archive unpacker, into a fresh scratch folder each run. The
// first byte of an input says what the rest is: odd, a tar the target
// compresses itself (so mutations reach the tar reader, not only gzip's
// checks); even, the bytes as downloaded. Whatever the archive, nothing may
// appear outside the folder; inside it only the program and the library
// folder, regular files and folders with the modes the unpacker gives, within
// the limits; and a success leaves a complete install.
#include <sys/stat.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "check.h"
#include "platform/linux/update_archive.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// Small, so inputs of a few KiB reach every limit.
constexpr tavrin::platform::UpdateArchiveLimits kLimits{.max_entries = 8, .max_entry_bytes = 4096,
                                                        .max_total_bytes = 6144};

std::string gzipped(std::string_view bytes) {
    z_stream z{};
    FUZZ_CHECK(deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK, "deflateInit2");
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END, "deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bool allowed_place(const std::string& rel, bool folder) {
    if (rel == "bin/tavrin-desktop") return !folder;
    if (rel == "bin" || rel == "lib" || rel == "lib/tavrin-desktop") return folder;
    return rel.starts_with("lib/tavrin-desktop/");
}

void check_unpacked(const fs::path& into, bool succeeded) {
    std::uint64_t files = 0;
    std::uint64_t total = 0;
    fuzz::walk(into, [&](const fs::path& path, const struct stat& st) {
        const bool folder = S_ISDIR(st.st_mode);
        FUZZ_CHECK(folder || S_ISREG(st.st_mode), "the unpacker made a link or a special file");
        const std::string rel = path.lexically_relative(into).string();
        FUZZ_CHECK(allowed_place(rel, folder), "the unpacker wrote outside the program and its library folder");
        const auto mode = st.st_mode & 07777;
        if (folder) {
            FUZZ_CHECK(mode == 0755, "an unpacked folder with a mode other than 0755");
            return;
        }
        // A file still being written when the unpack failed keeps its private mode.
        FUZZ_CHECK(mode == 0755 || mode == 0644 || (!succeeded && mode == 0600), "an unpacked file with an unsafe mode");
        FUZZ_CHECK(static_cast<std::uint64_t>(st.st_size) <= kLimits.max_entry_bytes, "an entry beyond its size limit");
        ++files;
        total += static_cast<std::uint64_t>(st.st_size);
    });
    FUZZ_CHECK(files <= kLimits.max_entries, "more files than the entry limit");
    FUZZ_CHECK(total <= kLimits.max_total_bytes, "more bytes than the total limit");
    if (!succeeded) return;
    struct stat program {};
    std::error_code ec;
    FUZZ_CHECK(::lstat((into / "bin/tavrin-desktop").c_str(), &program) == 0 && S_ISREG(program.st_mode) &&
                   (program.st_mode & 07777) == 0755,
               "an unpack that succeeded without an executable program");
    FUZZ_CHECK(fs::is_directory(fs::symlink_status(into / "lib/tavrin-desktop", ec)),
               "an unpack that succeeded without the library folder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const fuzz::ScratchFolder scratch;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string archive = (data[0] & 1) != 0 ? gzipped(rest) : std::string(rest);

    const fs::path& into = scratch.folder();
    const auto unpacked = tavrin::platform::unpack_update_archive(archive, into, kLimits);
    const std::string outside = scratch.escaped();
    FUZZ_CHECK(outside.empty(), ("the unpacker wrote outside its folder: " + outside).c_str());
    check_unpacked(into, unpacked.ok());
    return 0;
}
