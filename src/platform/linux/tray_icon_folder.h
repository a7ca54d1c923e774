// Tray images as PNG files in a private folder: the indicator protocol names
// icons by file, not by pixels.
#pragma once

#include <string>

#include "lib/core/result.h"
#include "platform/tray.h"

namespace tavrin::platform {

class TrayIconFolder {
public:
    // A new 0700 folder below $XDG_RUNTIME_DIR (else the temporary folder).
    static Result<TrayIconFolder> create();

    TrayIconFolder(TrayIconFolder&& other) noexcept;
    TrayIconFolder& operator=(TrayIconFolder&&) = delete;
    TrayIconFolder(const TrayIconFolder&) = delete;
    // Removes the folder with everything in it.
    ~TrayIconFolder();

    const std::string& path() const { return path_; }

    // Writes `<path>/<name>.png` whole (temporary file, then rename).
    Status write_png(const std::string& name, const TrayImage& image) const;
    void remove_png(const std::string& name) const;

private:
    explicit TrayIconFolder(std::string path) : path_(std::move(path)) {}

    std::string path_;  // empty once moved from
};

}  // namespace tavrin::platform
