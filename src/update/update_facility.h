// What the update policy asks of the updater: the feed check, the verified
// download, the installation and the restart. The program's one reads the
// signed feed; tests give their own.
#pragma once

#include <optional>
#include <string>

#include "lib/async/runtime.h"
#include "lib/core/result.h"
#include "update/found_update.h"
#include "update/verified_artifact.h"

namespace tavrin::update {

class UpdateFacility {
public:
    virtual ~UpdateFacility() = default;

    // Whether an updater with the configured settings can be had; the error says why not.
    virtual Status ready() = 0;
    // Something newer than the running version, or none.
    virtual async::Task<Result<std::optional<FoundUpdate>>> check() = 0;
    // Whether the running copy can be replaced; the error says why not.
    // Asked before a download.
    virtual Status replaceable() = 0;
    // The artifact in a file of its own, once its signature has been checked.
    virtual async::Task<Result<VerifiedArtifact>> download(const FoundUpdate& update) = 0;
    // Puts the verified artifact in place of the running version; its file
    // is gone when this returns.
    virtual Status install(VerifiedArtifact artifact) = 0;
    // Runs the clean-up and starts the program anew in place of this process;
    // returns only when that failed.
    virtual Status restart() = 0;
    // After a failed restart: puts back the version the install replaced, so
    // that the running program's files are its own again.
    virtual Status undo_install() = 0;
};

}  // namespace tavrin::update
