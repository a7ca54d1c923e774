// Replacing the installed program with a verified update and starting it anew.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/private_file.h"
#include "lib/core/result.h"

namespace tavrin::platform {

class UpdateInstaller {
public:
    virtual ~UpdateInstaller() = default;

    // At start, before anything else of the installed copy is used: completes
    // or undoes a swap a crash left half done and removes what earlier
    // installs and downloads left behind, unless another instance of the same
    // install is running. The error says what could not be tidied.
    virtual Status repair_at_start() = 0;

    // Whether the running copy can be replaced at all; the error says why not.
    // Asked before anything is downloaded.
    virtual Status replaceable() = 0;

    // A new private file to download the update artifact into, on the file
    // system of the install where there is one (the artifact is unpacked
    // beside it); it is removed when dropped.
    virtual Result<PrivateFile> create_download_file() = 0;

    // Installs the update artifact held in `artifact` (a file whose signature
    // has been checked). On failure the installed program is left as it was.
    // On success the replaced version is kept aside for `undo_install` until
    // the next start.
    virtual Status install(const PrivateFile& artifact) = 0;

    // Puts back the version the last successful install replaced, when the
    // restart into the new one failed.
    virtual Status undo_install() = 0;

    // Starts the installed program in place of this process with `argv` and
    // the environment the program started with; returns only when that fails.
    virtual Status restart(const std::vector<std::string>& argv) = 0;

    // The backend of this platform; it notes where the running program is
    // installed before anything can move it. `environment` ("NAME=value"
    // entries) is what the program started with, before it set anything of
    // its own.
    static Result<std::unique_ptr<UpdateInstaller>> create(std::vector<std::string> environment);
};

// This process's environment as "NAME=value" entries.
std::vector<std::string> current_environment();

}  // namespace tavrin::platform
