/*
 * Locates the application's config folder and keeps small text files in it, such as the last user
 * name. The path functions read the environment anew on each call and create the folder if needed;
 * saving, reading and removing the name start from them. Writes go to a temporary file that is
 * then renamed over the old one, and a missing file reads as "no value" rather than as an error.
 */
#include "auth/identity_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lib/core/text.h"
#include "lib/log/log.h"
#include "lib/settings/env.h"

namespace tavrin::auth {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLastUserTarget = "tavrin_desktop_lib::auth::last_user";

Error os_error(const std::string& what, int err) { return Error(what + ": " + std::strerror(err)); }

// mkdir -p with 0700 for every folder this call creates.
Status create_private_dirs(const fs::path& dir) {
    fs::path partial;
    // Grows the path one part at a time: for "/home/u/.config" it skips "/" and tries "/home",
    // "/home/u" and "/home/u/.config". Folders that exist keep their mode.
    for (const auto& part : dir) {
        partial /= part;
        if (partial.empty() || partial == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return os_error(partial.string(), errno);
    }
    // EEXIST is also reported for a plain file of that name, so only this check shows that the
    // result is a folder.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return os_error(dir.string(), errno);
    if (!S_ISDIR(st.st_mode)) return Error(dir.string() + ": not a folder");
    return {};
}

// Creates the folder even when the caller only wants to read or remove, so those calls can fail
// here too.
Result<fs::path> file_in_config_dir(const char* name) {
    auto dir = config_dir();
    if (!dir) return dir.error();
    if (auto st = create_private_dirs(*dir); !st) {
        return Error("failed to create config dir " + dir->string(), st.error());
    }
    return *dir / name;
}

}  // namespace

Result<fs::path> config_dir() {
    // An empty value is no folder at all: it counts as unset.
    if (auto v = env_var("TAVRIN_DESKTOP_CONFIG_DIR"); v && !v->empty()) return fs::path(*v);
    fs::path base;
    // A relative XDG_CONFIG_HOME is passed over: with "conf" there and HOME=/home/u the result is
    // /home/u/.config/tavrin-desktop.
    if (auto xdg = env_var("XDG_CONFIG_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
        base = *xdg;
    } else if (auto home = env_var("HOME"); home && !home->empty()) {
        base = fs::path(*home) / ".config";
    } else {
        return Error("no platform config dir available");
    }
    return base / "tavrin-desktop";
}

Result<fs::path> last_user_path() { return file_in_config_dir("last_user"); }
Result<fs::path> device_id_path() { return file_in_config_dir("device_id"); }

// The temporary file sits beside the target because rename() cannot cross file systems.
Status write_file_atomic(const fs::path& path, std::string_view content) {
    // A name of its own for every write, so two writes at once never share
    // (and truncate) one temporary file; mkstemp creates it 0600.
    std::string tmp_name = path.string() + ".tmp-XXXXXX";
    int fd = ::mkostemp(tmp_name.data(), O_CLOEXEC);
    // Copied only now, since mkostemp has replaced the X's in tmp_name with the real name.
    const fs::path tmp = tmp_name;
    if (fd < 0) return os_error(tmp.string(), errno);
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close() and unlink() may overwrite errno.
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return os_error(tmp.string(), err);
        }
        // write() may take only part of the data; the loop goes on from there.
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return os_error(tmp.string(), err);
    }
    // Replaces the old file in one step, so a reader finds either the old content or the new, not
    // a mixture.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return os_error(path.string(), err);
    }
    return {};
}

Result<std::optional<std::string>> read_text_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return os_error(path.string(), errno);
    }
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return os_error(path.string(), err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Checked on the whole text, since a character may be split between two reads of 4096 bytes.
    if (!is_valid_utf8(out)) return Error("stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(out));
}

// A name of spaces alone is stored as an empty file, which read_last_user() reports as no name.
Status save_last_user(std::string_view user) {
    auto path = last_user_path();
    if (!path) return path.error();
    if (auto st = write_file_atomic(*path, trim_unicode(user)); !st) {
        return Error("failed to write last_user file " + path->string(), st.error());
    }
    log::debug(kLastUserTarget, "saved last_preferred_username", {{"path", path->string()}});
    return {};
}

Result<std::optional<std::string>> read_last_user() {
    auto path = last_user_path();
    if (!path) return path.error();
    auto text = read_text_file(*path);
    if (!text) return Error("failed to read last_user file " + path->string(), text.error());
    if (!*text) return std::optional<std::string>();
    std::string name = trim_unicode(**text);
    if (name.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(name));
}

Status remove_last_user() {
    auto path = last_user_path();
    if (!path) return path.error();
    std::error_code ec;
    // A file that is already gone sets no error, so removing twice succeeds.
    fs::remove(*path, ec);
    if (ec) return Error("failed to remove last_user file " + path->string(), Error(ec.message()));
    return {};
}

}  // namespace tavrin::auth
