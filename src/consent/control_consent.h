// What the lesson room needs of the consent keeper: whether control is on and
// for which lesson, ending it, and announcing the share. ConsentManager is the
// real one; room tests use a double.
#pragma once

#include <string>

#include "consent/consent_state.h"
#include "lib/async/runtime.h"

namespace tavrin::consent {

class ControlConsent {
public:
    virtual ~ControlConsent() = default;
    virtual async::Task<ConsentState> current_state() = 0;
    // True exactly when control is Active for that lesson.
    virtual async::Task<bool> is_active_for(std::string session_id) = 0;
    // Ends whatever the state is; never fails.
    virtual async::Task<void> revoke_control(std::string reason) = 0;
    // Ends control only while `control_session_id` is the active session, as
    // revoke_control would; any other state is left alone. True when it ended.
    virtual async::Task<bool> revoke_control_session(std::string control_session_id, std::string reason) = 0;
    // "screen:sharing" to every window and listener.
    virtual void emit_screen_sharing(bool sharing) = 0;
};

}  // namespace tavrin::consent
