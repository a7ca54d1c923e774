// The desktop clipboard as Unicode text (UTF-8 on our side).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/core/result.h"

namespace tavrin::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;

    // The clipboard's text; none when nothing owns the clipboard or its
    // content has no text form. A clipboard whose text could not be had
    // (refused, unreadable, no answer) is an error, never "no text".
    virtual Result<std::optional<std::string>> read_text() = 0;
    // Replaces the clipboard's content with the text. The text stays
    // available to other programs while this object lives.
    virtual Status write_text(const std::string& utf8) = 0;

    // The clipboard of this platform (the X11 CLIPBOARD selection), served
    // by a thread of its own; an error when there is no display.
    static Result<std::unique_ptr<Clipboard>> create();
};

}  // namespace tavrin::platform
