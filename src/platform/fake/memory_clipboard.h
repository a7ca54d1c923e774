// A clipboard in memory, for tests; writes can be made to fail.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace tavrin::platform::fake {

class MemoryClipboard final : public Clipboard {
public:
    Result<std::optional<std::string>> read_text() override;
    Status write_text(const std::string& utf8) override;

    // Later writes fail with this text (none: succeed again).
    void fail_writes(std::optional<std::string> text);
    int writes() const;

private:
    mutable std::mutex mu_;
    std::optional<std::string> text_;
    std::optional<std::string> failure_;
    int writes_ = 0;
};

}  // namespace tavrin::platform::fake
