/*
 * Opens zip archives read-only through libzip and unpacks their entries, turning library errors
 * into Result values. Both open functions hand the raw handle to a unique_ptr whose deleter
 * discards it, since there are no changes to write back. read_entry finds the index by name and
 * collects the chunks of stream_entry, so both share one unpacking loop.
 */
#include "plugin/zip_archive.h"

#include <zip.h>

#include <array>

namespace tavrin::plugin {
namespace {

std::string error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied into a string before zip_error_fini, which frees the buffer that zip_error_strerror
    // may point into.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

std::string error_text(zip_error_t* error) { return zip_error_strerror(error); }

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using OpenEntry = std::unique_ptr<zip_file_t, FileCloser>;

}  // namespace

void ZipArchive::Closer::operator()(zip* archive) const { zip_discard(archive); }

Result<ZipArchive> ZipArchive::open_file(const std::filesystem::path& file) {
    int code = 0;
    zip* archive = zip_open(file.c_str(), ZIP_RDONLY, &code);
    if (!archive) return Error(error_text(code));
    return ZipArchive(archive);
}

Result<ZipArchive> ZipArchive::open_memory(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip reads from `bytes` in place and does not
    // free it.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        std::string text = error_text(&error);
        zip_error_fini(&error);
        return Error(text);
    }
    zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        // libzip takes over the source only when the open succeeds, so after a failed open it has
        // to be freed here; otherwise zip_discard lets go of it.
        zip_source_free(source);
        std::string text = error_text(&error);
        zip_error_fini(&error);
        return Error(text);
    }
    zip_error_fini(&error);
    return ZipArchive(archive);
}

std::uint64_t ZipArchive::entry_count() const {
    zip_int64_t n = zip_get_num_entries(archive_.get(), 0);
    return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

Result<std::string> ZipArchive::entry_name(std::uint64_t index) const {
    const char* name = zip_get_name(archive_.get(), index, ZIP_FL_ENC_GUESS);
    if (!name) return Error(zip_strerror(archive_.get()));
    return std::string(name);
}

Result<std::string> ZipArchive::read_entry(std::string_view name, std::size_t limit) const {
    zip_int64_t index = zip_name_locate(archive_.get(), std::string(name).c_str(), ZIP_FL_ENC_GUESS);
    if (index < 0) return Error("no entry " + std::string(name));
    std::string out;
    auto appended = stream_entry(static_cast<std::uint64_t>(index), [&](std::string_view chunk) -> Result<void> {
        // `out` never grows past `limit`, so the subtraction cannot wrap. With a limit of 10000, a
        // first chunk of 8192 bytes leaves 1808, and a second one of 1809 bytes fails before it is
        // appended.
        if (chunk.size() > limit - out.size()) return Error("entry " + std::string(name) + " too large");
        out.append(chunk);
        return {};
    });
    if (!appended) return appended.error();
    return out;
}

Result<void> ZipArchive::stream_entry(std::uint64_t index, const Sink& sink) const {
    OpenEntry file(zip_fopen_index(archive_.get(), index, 0));
    if (!file) return Error(zip_strerror(archive_.get()));
    std::array<char, 8192> buffer{};
    for (;;) {
        zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
        if (n < 0) return Error(zip_file_strerror(file.get()));  // a checksum mismatch included
        if (n == 0) break;
        // A failing sink stops the unpacking at once, so the end of the entry, where the checksum
        // is compared, may not be reached.
        if (auto st = sink(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !st) return st;
    }
    return {};
}

}  // namespace tavrin::plugin
