// A zip archive opened for reading (libzip underneath), from a file or from
// bytes in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/core/result.h"

struct zip;

namespace tavrin::plugin {

class ZipArchive {
public:
    static Result<ZipArchive> open_file(const std::filesystem::path& file);
    // `bytes` must outlive the archive.
    static Result<ZipArchive> open_memory(std::string_view bytes);

    std::uint64_t entry_count() const;
    // The entry's name as stored (UTF-8 when the archive says so, else guessed).
    Result<std::string> entry_name(std::uint64_t index) const;

    // The whole unpacked entry of that exact name, at most `limit` bytes; the
    // entry's checksum is verified.
    Result<std::string> read_entry(std::string_view name, std::size_t limit) const;

    // Unpacks entry `index` in chunks of 8 KiB; `sink` gets each chunk and may
    // fail. The checksum is verified at the end.
    using Sink = std::function<Result<void>(std::string_view chunk)>;
    Result<void> stream_entry(std::uint64_t index, const Sink& sink) const;

private:
    struct Closer {
        void operator()(zip* archive) const;
    };
    explicit ZipArchive(zip* archive) : archive_(archive) {}
    std::unique_ptr<zip, Closer> archive_;
};

}  // namespace tavrin::plugin
