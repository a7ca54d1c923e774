// I420 pictures for the capture thread, reused once nobody holds them any
// more (the channel, the pump, the last frame, the video source's turn), so a
// changed frame costs one conversion and no allocation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/i420_buffer.h"

namespace tavrin::capture {

class PicturePool {
public:
    // A picture of this size that only the pool holds; a new one when every
    // picture of the size is in use. Pictures of another size are let go.
    std::shared_ptr<I420Buffer> take(std::uint32_t width, std::uint32_t height);

    std::size_t size() const { return pictures_.size(); }

private:
    std::vector<std::shared_ptr<I420Buffer>> pictures_;
};

}  // namespace tavrin::capture
