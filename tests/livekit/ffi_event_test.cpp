// Handle bookkeeping over the SDK's messages: every owned handle inside an
// event is found, and callbacks are told apart from other events.
#include "livekit/ffi_client.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace tavrin::livekit::ffi {
namespace {

// Handles sit in plain submessages, in a repeated participant and in the publications nested
// inside it. Distinct ids show which one a faulty walk would have missed.
TEST(CollectHandles, FindsEveryOwnedHandleAtAnyDepth) {
    pb::FfiEvent event;
    auto* result = event.mutable_connect()->mutable_result();
    result->mutable_room()->mutable_handle()->set_id(11);
    result->mutable_local_participant()->mutable_handle()->set_id(12);
    auto* remote = result->add_participants();
    remote->mutable_participant()->mutable_handle()->set_id(13);
    remote->add_publications()->mutable_handle()->set_id(14);
    remote->add_publications()->mutable_handle()->set_id(15);

    std::vector<std::uint64_t> handles;
    collect_handles(event, handles);
    // Sorted because the order in which the handles are found is not part of what is checked.
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(handles, (std::vector<std::uint64_t>{11, 12, 13, 14, 15}));

    // A room event is passed by itself here, so the walk has to work from other message types than
    // FfiEvent.
    pb::RoomEvent data;
    data.mutable_data_packet_received()->mutable_user()->mutable_data()->mutable_handle()->set_id(21);
    handles.clear();
    collect_handles(data, handles);
    EXPECT_EQ(handles, (std::vector<std::uint64_t>{21}));
}

TEST(CallbackAsyncId, OnlyCallbacksCarryOne) {
    struct Case {
        const char* name;
        pb::FfiEvent event;
        std::optional<std::uint64_t> want;
    };
    std::vector<Case> cases;
    {
        pb::FfiEvent e;
        e.mutable_publish_data()->set_async_id(7);
        cases.push_back({"publish data", e, 7});
    }
    {
        pb::FfiEvent e;
        e.mutable_connect()->set_async_id(9);
        // A failed connect still answers a request, so its id has to be found despite the error.
        e.mutable_connect()->set_error("refused");
        cases.push_back({"connect error", e, 9});
    }
    {
        pb::FfiEvent e;
        // The room handle is a number too, but must not be taken for an async id.
        e.mutable_room_event()->set_room_handle(3);
        cases.push_back({"room event", e, std::nullopt});
    }
    {
        pb::FfiEvent e;
        // Calling the mutable accessor is enough to select this member of the oneof, even with
        // nothing in it.
        e.mutable_logs();
        cases.push_back({"logs", e, std::nullopt});
    }
    // An event with no message selected has to give no id rather than 0.
    cases.push_back({"empty", pb::FfiEvent{}, std::nullopt});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(callback_async_id(c.event), c.want);
    }
}

}  // namespace
}  // namespace tavrin::livekit::ffi
