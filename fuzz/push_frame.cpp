// Push frames through the whole intake (frame parsing, message decoding,
// de-duplication, the lesson cache, the events), several frames per input
// separated by NUL bytes. What the intake emits must read back with the
// readers of the events' consumers.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "check.h"
#include "push/coordinator_events.h"
#include "lessons/join_request.h"
#include "lib/json/writer.h"
#include "push/incoming.h"

namespace {

using tavrin::shell::json;

// Parsed from a fixed, well-formed literal, so the result is dereferenced unchecked.
const tavrin::Uuid kDevice = *tavrin::Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100");

// Keeps emitted events in order until take() hands them over, so that checking happens after a
// frame has been handled, not inside the emit call.
class RecordingSink final : public tavrin::shell::EventSink {
public:
    void emit(const std::string& event, const json& payload) override {
        std::lock_guard lock(mu_);
        events_.emplace_back(event, payload);
    }
    // The window label is dropped: the checks depend on the event's name and payload only.
    void emit_to(const std::string& /*label*/, const std::string& event, const json& payload) override {
        emit(event, payload);
    }
    std::vector<std::pair<std::string, json>> take() {
        std::lock_guard lock(mu_);
        // Moving the vector out leaves the sink empty, so the next frame's events are not mixed
        // with these. The lock is held until the result is built.
        return std::move(events_);
    }

private:
    std::mutex mu_;
    std::vector<std::pair<std::string, json>> events_;
};

void check_event(const std::string& name, const json& payload) {
    // Every payload must survive the page bridge's serialisation.
    (void)tavrin::json::write_ordered(payload);
    if (name == "coordinator:session_active") {
        // What ActiveLessons::on_session_active turns it into.
        FUZZ_CHECK(payload.is_object(), "session_active payload is not an object");
        json request = payload;
        request["joinPolicy"] = "if_free";
        auto join = tavrin::lessons::read_join_request(request);
        FUZZ_CHECK(join.ok(), "the join cannot read what a session_active push led to");
        FUZZ_CHECK(join->if_free, "the automatic join lost its policy");
        FUZZ_CHECK(join->token == payload["livekitToken"].get<std::string>(), "the join read another token");
    } else if (name == "coordinator:device_command") {
        auto command = tavrin::push::read_device_command(payload);
        FUZZ_CHECK(command.ok(), "the core cannot read a device command the push channel emitted");
    }
}

// Every frame of one input in one task.
tavrin::async::Task<void> feed_frames(std::string_view input, RecordingSink& sink) {
    auto sessions = std::make_shared<tavrin::async::AsyncLocked<tavrin::lessons::SessionMap>>();
    tavrin::push::FrameDedup dedup;
    tavrin::push::FrameContext ctx{sink, kDevice, sessions, [](std::string frame) -> tavrin::async::Task<tavrin::Status> {
                                       FUZZ_CHECK(frame == tavrin::push::pong_frame(), "the intake sent something but a pong");
                                       co_return tavrin::Status{};
                                   }};
    std::size_t start = 0;
    while (start <= input.size()) {
        const auto end = std::min(input.find('\0', start), input.size());
        (void)co_await tavrin::push::handle_text(ctx, dedup, std::string(input.substr(start, end - start)));
        for (const auto& [name, payload] : sink.take()) check_event(name, payload);
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RecordingSink sink;
    // On a loop of this thread rather than the runtime's pool: the intake's
    // awaits (the session map's lock) resume where they were started, so an
    // input costs no hand-off between threads and the fuzzer explores far more.
    boost::asio::io_context here;
    boost::asio::co_spawn(here, feed_frames(std::string_view(reinterpret_cast<const char*>(data), size), sink),
                          [](const std::exception_ptr& error) {
                              if (error) std::rethrow_exception(error);
                          });
    here.run();
    return 0;
}
