#include "app/listeners.h"

namespace tavrin::app {

void register_listeners(Services& s) {
    s.app.listen("coordinator:session_active",
                 [lessons = s.lessons](const shell::json& payload) { lessons->on_session_active(payload); });
}

}  // namespace tavrin::app
