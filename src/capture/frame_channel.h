// The bounded hand-over of frames from the capture thread to the async side.
// The capture thread never waits: a full channel refuses the frame. The
// receiver waits as a task. Either side can let go; a closed sending side
// still lets the receiver take what is buffered.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "capture/captured_frame.h"
#include "lib/async/runtime.h"

namespace tavrin::capture {

class FrameChannel {
public:
    explicit FrameChannel(std::size_t capacity);

    enum class SendResult { Sent, Full, Closed };

    // Never waits. Closed: the receiving side is gone.
    SendResult try_send(CapturedFrame frame);
    // The sending side lets go; receivers drain what is left, then see the end.
    void close_sender();
    // The receiving side lets go; later sends answer Closed.
    void close_receiver();

    // The next frame; none once the sender closed and nothing is buffered.
    // Throws operation_aborted when the waiting task is aborted.
    async::Task<std::optional<CapturedFrame>> receive();
    std::optional<CapturedFrame> try_receive();

private:
    void ring();

    const std::size_t capacity_;
    std::mutex mu_;
    std::deque<CapturedFrame> frames_;
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
    // Holds one wake-up at most: set after every change a receiver may wait for.
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> bell_;
};

}  // namespace tavrin::capture
