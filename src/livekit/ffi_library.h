// The SDK's C ABI, loaded at run time from the SDK folder. The binary expects
// Node-API symbols at load time: a stub that defines them is loaded first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/core/result.h"

namespace tavrin::livekit::ffi {

using EventCallback = void (*)(const std::uint8_t* data, std::size_t len);

struct LibraryApi {
    void (*initialize)(EventCallback cb, bool capture_logs, const char* sdk, const char* sdk_version) = nullptr;
    std::uint64_t (*request)(const std::uint8_t* req, std::size_t len, const std::uint8_t** res,
                             std::size_t* res_len) = nullptr;
    bool (*drop_handle)(std::uint64_t handle) = nullptr;
};

// Folders searched in order for the program `executable`: an installed copy
// (<prefix>/bin/tavrin-desktop) only <prefix>/lib/tavrin-desktop/livekit;
// any other ./livekit beside it, and a program inside `build_root` (a build
// run in place) then `build_dir`.
std::vector<std::filesystem::path> library_dirs_for(const std::filesystem::path& executable,
                                                    const std::filesystem::path& build_root,
                                                    const std::filesystem::path& build_dir);

// The folders for the running program and this build.
std::vector<std::filesystem::path> library_dirs();

// Loads the stub and the binary from the first folder that has both; the
// handles stay open for the life of the process.
Result<LibraryApi> load_library(const std::vector<std::filesystem::path>& dirs);

}  // namespace tavrin::livekit::ffi
