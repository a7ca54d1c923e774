/*
 * Keeps a single text under a mutex; reads give nullopt until a write has succeeded.
 */
#include "platform/fake/memory_clipboard.h"

namespace tavrin::platform::fake {

Result<std::optional<std::string>> MemoryClipboard::read_text() {
    std::lock_guard lock(mu_);
    return text_;
}

Status MemoryClipboard::write_text(const std::string& utf8) {
    std::lock_guard lock(mu_);
    // Counted before the failure check, so writes() includes failed attempts. A failed write keeps
    // the previous text.
    ++writes_;
    if (failure_) return make_error(*failure_);
    text_ = utf8;
    return {};
}

void MemoryClipboard::fail_writes(std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    failure_ = std::move(text);
}

int MemoryClipboard::writes() const {
    std::lock_guard lock(mu_);
    return writes_;
}

}  // namespace tavrin::platform::fake
