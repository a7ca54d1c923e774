// A downloaded update artifact whose signature has verified, for the named
// version: a private file beside the install, removed when this is dropped.
#pragma once

#include <string>

#include "lib/core/private_file.h"

namespace tavrin::update {

struct VerifiedArtifact {
    PrivateFile file;
    std::string version;
};

}  // namespace tavrin::update
