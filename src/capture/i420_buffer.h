// One I420 picture in one allocation, zero-filled when made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavrin::capture {

// Y (stride width), then U and V (stride (width + 1) / 2, (height + 1) / 2
// rows each).
class I420Buffer {
public:
    I420Buffer(std::uint32_t width, std::uint32_t height);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t stride_y() const { return width_; }
    // Rounds up so that an odd last column keeps its chroma sample: width 5 gives 3.
    std::uint32_t stride_uv() const { return (width_ + 1) / 2; }
    std::uint32_t chroma_height() const { return (height_ + 1) / 2; }
    // Widened before multiplying, so the product is not cut to 32 bits.
    std::size_t size_y() const { return std::size_t{stride_y()} * height_; }
    std::size_t size_uv() const { return std::size_t{stride_uv()} * chroma_height(); }

    std::uint8_t* y() { return data_.get(); }
    // The planes lie back to back: in a 4x4 picture Y takes bytes 0 to 15, U starts at 16 and V at
    // 20.
    std::uint8_t* u() { return data_.get() + size_y(); }
    std::uint8_t* v() { return data_.get() + size_y() + size_uv(); }
    const std::uint8_t* y() const { return data_.get(); }
    const std::uint8_t* u() const { return data_.get() + size_y(); }
    const std::uint8_t* v() const { return data_.get() + size_y() + size_uv(); }

private:
    // The memory comes from std::aligned_alloc, so it must go back through std::free, not
    // delete[].
    struct Release {
        void operator()(std::uint8_t* data) const;
    };

    // Both sizes must stay declared before data_, whose initializer computes the allocation from
    // them.
    std::uint32_t width_;
    std::uint32_t height_;
    std::unique_ptr<std::uint8_t[], Release> data_;
};

}  // namespace tavrin::capture
