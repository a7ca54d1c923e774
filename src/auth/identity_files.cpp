/*
 * Maps each identity file to a path in the configuration folder, and saves, reads and deletes the
 * last user's name there. The name is trimmed both when saved and when read, so stray white space
 * in the file never reaches a caller. Failures come back as errors, with the path added once it is
 * known.
 */
#include "auth/identity_files.h"

#include "lib/core/text.h"
#include "lib/core/text_file.h"
#include "lib/log/log.h"
#include "lib/settings/config_dir.h"

namespace tavrin::auth {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLastUserTarget = "tavrin_desktop_lib::auth::last_user";

}  // namespace

Result<fs::path> last_user_path() { return config_file("last_user"); }
Result<fs::path> device_id_path() { return config_file("device_id"); }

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
    // An unreadable file was an error above; an absent one is a normal answer with no name.
    if (!*text) return std::optional<std::string>();
    std::string name = trim_unicode(**text);
    if (name.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(name));
}

Status remove_last_user() {
    auto path = last_user_path();
    if (!path) return path.error();
    std::error_code ec;
    // With an error code, remove does not throw, and a missing file leaves the code clear, so only
    // a real failure is reported below.
    fs::remove(*path, ec);
    if (ec) return Error("failed to remove last_user file " + path->string(), Error(ec.message()));
    return {};
}

}  // namespace tavrin::auth
