// One text frame of the push channel turned into its effects: pong, logs,
// de-duplication, lesson cache updates and application events.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "push/dedup.h"
#include "lessons/cache.h"
#include "lib/async/mutex.h"
#include "lib/core/result.h"
#include "lib/core/uuid.h"
#include "shell/event_sink.h"

namespace tavrin::push {

inline constexpr std::string_view kTarget = "tavrin_desktop_lib::coordinator";

using SharedSessions = std::shared_ptr<async::AsyncLocked<lessons::SessionMap>>;
// Sends one text frame on the connection.
using TextSender = std::function<async::Task<Status>(std::string)>;

struct FrameContext {
    shell::EventSink& events;
    Uuid device_id;
    SharedSessions sessions;
    TextSender send_text;
};

// An error (bad frame, failed pong, failed emit) leaves the connection up;
// the caller logs it.
async::Task<Status> handle_text(FrameContext ctx, FrameDedup& dedup, std::string text);

}  // namespace tavrin::push
