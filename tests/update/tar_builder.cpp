/*
 * Streams a gzip-compressed tar into a string through libarchive's write callback. The constructor
 * sets up the format and opens the stream, each entry method writes one entry at once and returns
 * the builder for chaining, and finish closes the stream and hands over the bytes. Entries keep
 * the order of the calls and must be added before finish, which frees the writer.
 */
#include "update/tar_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <stdexcept>

namespace tavrin::update::testing {
namespace {

// libarchive takes the return value as the number of bytes consumed, so the full size is reported.
// `user` is the address of the builder's out_, which is one reason the builder cannot be copied.
la_ssize_t append(archive*, void* user, const void* data, size_t size) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
}

// Writes the header and then the content; a header that libarchive rejects throws with its error
// text.
void write_entry(archive* a, const std::string& name, unsigned type, int mode, const std::string& content,
                 const char* symlink, const char* hardlink) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, type);
    archive_entry_set_perm(e, static_cast<mode_t>(mode));
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    if (symlink) archive_entry_set_symlink(e, symlink);
    if (hardlink) {
        archive_entry_set_hardlink(e, hardlink);
        // A hard link refers to another entry's data and has none of its own, so its size is 0
        // whatever content was passed.
        archive_entry_set_size(e, 0);
    }
    if (archive_write_header(a, e) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    if (!content.empty()) archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
}

}  // namespace

void TarBuilder::Deleter::operator()(archive* a) const { archive_write_free(a); }

TarBuilder::TarBuilder() : archive_(archive_write_new()) {
    archive_write_add_filter_gzip(archive_.get());
    archive_write_set_format_pax_restricted(archive_.get());
    // Keeps libarchive from padding the last block, so the string ends where the gzip stream ends.
    // Like the filter and the format, this must be set before the open.
    archive_write_set_bytes_in_last_block(archive_.get(), 1);
    archive_write_open(archive_.get(), &out_, nullptr, append, nullptr);
}

TarBuilder::~TarBuilder() = default;

TarBuilder& TarBuilder::file(const std::string& name, const std::string& content, int mode) {
    write_entry(archive_.get(), name, AE_IFREG, mode, content, nullptr, nullptr);
    return *this;
}
TarBuilder& TarBuilder::folder(const std::string& name, int mode) {
    write_entry(archive_.get(), name, AE_IFDIR, mode, "", nullptr, nullptr);
    return *this;
}
TarBuilder& TarBuilder::symlink(const std::string& name, const std::string& target) {
    write_entry(archive_.get(), name, AE_IFLNK, 0777, "", target.c_str(), nullptr);
    return *this;
}
TarBuilder& TarBuilder::hardlink(const std::string& name, const std::string& target) {
    write_entry(archive_.get(), name, AE_IFREG, 0644, "", nullptr, target.c_str());
    return *this;
}
TarBuilder& TarBuilder::fifo(const std::string& name) {
    write_entry(archive_.get(), name, AE_IFIFO, 0644, "", nullptr, nullptr);
    return *this;
}

std::string TarBuilder::finish() {
    // Closing pushes the end of the tar and the gzip trailer through append, so out_ is complete
    // only after this call and must not be moved out earlier.
    archive_write_close(archive_.get());
    archive_.reset();
    return std::move(out_);
}

}  // namespace tavrin::update::testing
