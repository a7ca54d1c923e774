/*
 * Passes frames between threads through a bounded queue under a mutex, with a one-slot Asio
 * channel as the bell that wakes the receiver. The queue and the two closed flags hold the real
 * state; the bell says only that it is worth looking again. Senders change the state first and
 * ring after releasing the lock.
 */
#include "capture/frame_channel.h"

#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace tavrin::capture {

FrameChannel::FrameChannel(std::size_t capacity) : capacity_(capacity), bell_(async::Runtime::get().executor(), 1) {}

// A full bell is fine to ignore: a wake-up is already pending, and receive() checks the queue
// again after it.
void FrameChannel::ring() { (void)bell_.try_send(boost::system::error_code{}); }

FrameChannel::SendResult FrameChannel::try_send(CapturedFrame frame) {
    {
        std::lock_guard lock(mu_);
        // Tested before the capacity, so a closed receiver is reported as Closed and never as
        // Full.
        if (receiver_closed_) return SendResult::Closed;
        if (frames_.size() >= capacity_) return SendResult::Full;
        frames_.push_back(std::move(frame));
    }
    ring();
    return SendResult::Sent;
}

void FrameChannel::close_sender() {
    {
        std::lock_guard lock(mu_);
        sender_closed_ = true;
    }
    ring();
}

// Drops what is buffered without ringing; a receiver already waiting is woken by close_sender().
void FrameChannel::close_receiver() {
    std::lock_guard lock(mu_);
    receiver_closed_ = true;
    frames_.clear();
}

std::optional<CapturedFrame> FrameChannel::try_receive() {
    std::lock_guard lock(mu_);
    if (frames_.empty()) return std::nullopt;
    CapturedFrame frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

async::Task<std::optional<CapturedFrame>> FrameChannel::receive() {
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (!frames_.empty()) {
                CapturedFrame frame = std::move(frames_.front());
                frames_.pop_front();
                co_return frame;
            }
            // Checked after the queue, so frames sent before the close are still delivered.
            if (sender_closed_) co_return std::nullopt;
        }
        // A frame that arrives between the check and this wait has rung already.
        boost::system::error_code ec;
        co_await bell_.async_receive(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        // An aborted wait surfaces as the channel's own "cancelled": report it
        // as the abort every other wait of an aborted task reports.
        if (ec) throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
}

}  // namespace tavrin::capture
