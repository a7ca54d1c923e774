// Xlib's default error handler ends the process. The handler installed here
// never does: errors raised while an ErrorTrap is active on the calling thread
// are recorded there, others are logged and ignored.
#pragma once

#include <string>

// Xlib's own spelling, so this header does not pull in Xlib (and its Status macro).
typedef struct _XDisplay Display;

namespace tavrin::platform::x11 {

// Installs the process-wide handlers once; later calls do nothing.
void install_error_handlers();

// Records the X errors of the requests this thread makes while it lives.
// Traps nest; the innermost one records.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    // For requests that wait for their reply (XShmGetImage, XGetImage): their
    // error has arrived when the call returns, so the trap adds no round trip
    // of its own. An error of an earlier request may be recorded too: judge
    // by the call's result, use text() only to explain a failure.
    struct ReplyOnly {};
    ErrorTrap(Display* display, ReplyOnly);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server to answer every request so far, then tells
    // whether any of them failed.
    bool failed();
    // "BadAccess (request 130.1)" for the first error seen; empty when none.
    const std::string& text() const { return text_; }

    Display* display() const { return display_; }
    // Called by the handler on this thread: keeps the first error.
    void record(int code, std::string text);

private:
    Display* display_;
    ErrorTrap* outer_;
    bool sync_ = true;
    int first_code_ = 0;
    std::string text_;
};

}  // namespace tavrin::platform::x11
