/*
 * Finds the folder that holds the SDK, loads the stub and the binary from it and looks up the
 * three C entry points. library_dirs supplies the running program's path and the build's
 * compiled-in paths to library_dirs_for, whose list is what load_library searches. The first
 * folder with both files decides: a load error there is returned and later folders are not tried.
 */
#include "livekit/ffi_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <system_error>

namespace tavrin::livekit::ffi {

namespace {

constexpr const char* kStubName = "libtavrin_napi_stub.so";
constexpr const char* kBinaryName = TAVRIN_LIVEKIT_BINARY_NAME;

std::string dl_error() {
    // dlerror returns null when no error is pending, and a std::string must not be built from
    // null.
    const char* text = dlerror();
    return text ? text : "unknown error";
}

template <class Fn>
Result<Fn> symbol(void* handle, const char* name) {
    void* address = dlsym(handle, name);
    if (!address) return Error(std::string("SDK symbol missing: ") + name);
    return reinterpret_cast<Fn>(address);
}

}  // namespace

namespace {

// Whether `path` lies inside `folder` (both absolute).
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto p = path.lexically_normal();
    const auto f = folder.lexically_normal();
    // Compares whole path components: /a/bc is not inside /a/b, though the text begins the same.
    const auto fi = std::mismatch(f.begin(), f.end(), p.begin(), p.end()).first;
    // A folder written with a trailing slash ends in an empty component, which may be left
    // unmatched.
    return fi == f.end() || (std::next(fi) == f.end() && fi->empty());
}

}  // namespace

std::vector<std::filesystem::path> library_dirs_for(const std::filesystem::path& executable,
                                                    const std::filesystem::path& build_root,
                                                    const std::filesystem::path& build_dir) {
    const auto folder = executable.parent_path();
    // An installed copy: its own library folder and nothing else, even when
    // that is missing (a folder elsewhere may be writable by others).
    if (executable.filename() == "tavrin-desktop" && folder.filename() == "bin") {
        return {folder.parent_path() / "lib" / "tavrin-desktop" / "livekit"};
    }
    std::vector<std::filesystem::path> dirs{folder / "livekit"};
    std::error_code ec;
    // The running program's path comes with symlinks resolved while `build_root` may contain some,
    // so both spellings are tried.
    const auto root = std::filesystem::weakly_canonical(build_root, ec);
    if (inside(executable, build_root) || (!ec && inside(executable, root))) dirs.push_back(build_dir);
    return dirs;
}

std::vector<std::filesystem::path> library_dirs() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An empty list makes load_library report the SDK as not found.
    if (ec) return {};
    return library_dirs_for(exe, TAVRIN_BUILD_ROOT, TAVRIN_LIVEKIT_BUILD_DIR);
}

Result<LibraryApi> load_library(const std::vector<std::filesystem::path>& dirs) {
    for (const auto& dir : dirs) {
        std::error_code ec;
        // A folder with only one of the two files is passed over.
        if (!std::filesystem::exists(dir / kBinaryName, ec) || !std::filesystem::exists(dir / kStubName, ec)) {
            continue;
        }
        // Global, so the binary's Node-API references bind to the stub.
        void* stub = dlopen((dir / kStubName).c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!stub) return Error("cannot load the Node-API stub: " + dl_error());
        void* binary = dlopen((dir / kBinaryName).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!binary) return Error("cannot load the LiveKit SDK: " + dl_error());

        LibraryApi api;
        auto init = symbol<decltype(api.initialize)>(binary, "livekit_ffi_initialize");
        auto request = symbol<decltype(api.request)>(binary, "livekit_ffi_request");
        auto drop = symbol<decltype(api.drop_handle)>(binary, "livekit_ffi_drop_handle");
        // The table is filled only once all three symbols are found, so a caller never gets it
        // half set.
        if (!init) return init.error();
        if (!request) return request.error();
        if (!drop) return drop.error();
        api.initialize = *init;
        api.request = *request;
        api.drop_handle = *drop;
        return api;
    }
    std::string searched;
    for (const auto& dir : dirs) searched += (searched.empty() ? "" : ", ") + dir.string();
    return Error(std::string("LiveKit SDK not found (") + kBinaryName + " in " + searched + ")");
}

}  // namespace tavrin::livekit::ffi
