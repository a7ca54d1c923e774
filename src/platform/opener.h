// Opening addresses and folders with the system's default handler, and
// starting programs without waiting for them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/core/result.h"

namespace tavrin::platform {

class Opener {
public:
    virtual ~Opener() = default;
    // Hands a URL (https, mailto, tel, file) to the default handler; does not wait.
    virtual Status open_url(const std::string& url) = 0;
    // Opens a folder in the system's file manager; does not wait.
    virtual Status open_folder(const std::string& path) = 0;
    // Starts a program with arguments, detached; its output is not read.
    virtual Status spawn(const std::string& program, const std::vector<std::string>& args) = 0;

    // The backend of this platform.
    static Result<std::unique_ptr<Opener>> create();
};

}  // namespace tavrin::platform
