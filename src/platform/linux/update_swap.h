// The swap of an installed copy for a version unpacked into a staging folder,
// done so that a crash at any point leaves a whole old or a whole new program:
// the library folder is exchanged with the new one in one step, then the
// executable is replaced by one rename. A small journal in the staging folder,
// written before either, names the new files by inode, so the next start can
// tell how far a swap got and put the previous version back.
//
// A staging folder holds, besides what the archive unpacked (bin/tavrin-desktop
// and lib/tavrin-desktop), "previous-program" (a second link to the executable
// it replaces) and "swap" (the journal). After a swap its lib/tavrin-desktop
// is the previous library folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>
#include <utility>

#include "lib/core/result.h"

namespace tavrin::platform {

using RenameFn = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to,
                                    std::error_code& ec)>;

// The steps that change what is installed; tests replace them to fail or to
// stop the process at a chosen one.
struct SwapSteps {
    RenameFn rename;    // rename(2)
    RenameFn exchange;  // renameat2(RENAME_EXCHANGE): both paths must exist
};

SwapSteps system_swap_steps();

// The files of an installed copy under `prefix`.
struct InstalledCopy {
    std::filesystem::path prefix;
    std::filesystem::path lib_root() const { return prefix / "lib"; }
    std::filesystem::path library() const { return prefix / "lib" / "tavrin-desktop"; }
    std::filesystem::path program() const { return prefix / "bin" / "tavrin-desktop"; }
};

// Staging folders are "<prefix>/lib/.tavrin-desktop-update-XXXXXX"; download
// files beside them "<prefix>/lib/.tavrin-desktop-download-XXXXXX".
inline constexpr std::string_view kStagePrefix = ".tavrin-desktop-update-";
inline constexpr std::string_view kDownloadPrefix = ".tavrin-desktop-download-";

// A new staging folder, removed with `remove_stage` when this goes unless kept.
class StagingFolder {
public:
    static Result<StagingFolder> create(const std::filesystem::path& lib);
    StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, std::filesystem::path())) {}
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    StagingFolder& operator=(StagingFolder&&) = delete;
    ~StagingFolder();
    const std::filesystem::path& path() const { return path_; }
    // Left in place: it holds what could not be put back, for the next start.
    void keep() { path_.clear(); }

private:
    explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Whether two folders in `stage` can be exchanged in one step (tried on two
// empty ones made there).
Status check_exchange(const std::filesystem::path& stage, const SwapSteps& steps);

// Puts the unpacked version in place. On failure what was done is undone; when
// that fails too the error says so and names the staging folder, which then
// must be kept (`keep_stage` is set).
Status swap_in(const InstalledCopy& copy, const std::filesystem::path& stage, const SwapSteps& steps,
               bool& keep_stage);

// Puts back the version a successful `swap_in` replaced, from the same stage.
Status swap_back(const InstalledCopy& copy, const std::filesystem::path& stage, const SwapSteps& steps);

// At start: undoes what a swap interrupted by a crash left half done (a new
// library folder beside the previous program is put back), then removes the
// staging folder. Errors leave it in place.
Status repair_stage(const InstalledCopy& copy, const std::filesystem::path& stage, const SwapSteps& steps);

// Removes a staging folder whose swap is whole (done, undone or never begun):
// the journal first, so that a crash meanwhile leaves nothing to repair.
Status remove_stage(const std::filesystem::path& stage);

}  // namespace tavrin::platform
