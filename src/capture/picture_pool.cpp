#include "capture/picture_pool.h"

#include <algorithm>
#include <atomic>

namespace tavrin::capture {

std::shared_ptr<I420Buffer> PicturePool::take(std::uint32_t width, std::uint32_t height) {
    std::erase_if(pictures_, [&](const auto& p) { return p->width() != width || p->height() != height; });
    // use_count 1: the pool's own reference is the last one, and holders on
    // other threads only ever drop theirs, so the picture stays free.
    auto free = std::find_if(pictures_.begin(), pictures_.end(), [](const auto& p) { return p.use_count() == 1; });
    if (free != pictures_.end()) {
        // Pairs with the release of the holder's last reference: its reads of
        // the pixels come before the writes that follow.
        std::atomic_thread_fence(std::memory_order_acquire);
        return *free;
    }
    return pictures_.emplace_back(std::make_shared<I420Buffer>(width, height));
}

}  // namespace tavrin::capture
