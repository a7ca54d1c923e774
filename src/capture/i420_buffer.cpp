#include "capture/i420_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace tavrin::capture {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kCacheLine = 64;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// A picture of a few MiB starts on a 2 MiB boundary and asks for transparent
// huge pages: written after the capture thread slept, it then misses the TLB
// a few times instead of once per 4 KiB page, about a quarter of a 1080p
// conversion at 24 fps on the machines measured.
std::uint8_t* allocate_picture(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    const std::size_t align = bytes >= kHugePage ? kHugePage : kCacheLine;
    const std::size_t size = round_up(bytes, align);
    void* data = std::aligned_alloc(align, size);
    if (!data) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    if (align == kHugePage) (void)madvise(data, size, MADV_HUGEPAGE);  // a hint: refused, it costs nothing
#endif
    std::memset(data, 0, bytes);
    return static_cast<std::uint8_t*>(data);
}

}  // namespace

void I420Buffer::Release::operator()(std::uint8_t* data) const { std::free(data); }

I420Buffer::I420Buffer(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height), data_(allocate_picture(size_y() + 2 * size_uv())) {}

}  // namespace tavrin::capture
