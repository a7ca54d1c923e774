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

    // A new private file to download the update artifact into, on the file
    // system of the install where there is one (the artifact is unpacked
    // beside it); it is removed when dropped.
    virtual Result<PrivateFile> create_download_file() = 0;

    // Installs the update artifact held in `artifact` (a file whose signature
    // has been checked). On failure the installed program is left as it was.
    virtual Status install(const PrivateFile& artifact) = 0;

    // Starts the installed program in place of this process with `argv`;
    // returns only when that fails.
    virtual Status restart(const std::vector<std::string>& argv) = 0;

    // The backend of this platform; it notes where the running program is
    // installed before anything can move it.
    static Result<std::unique_ptr<UpdateInstaller>> create();
};

}  // namespace tavrin::platform
