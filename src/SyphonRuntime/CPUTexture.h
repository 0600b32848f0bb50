#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace bridge {

/// A frame as a frame-sharing server delivers it on this platform: 8-bit BGRA with premultiplied alpha, top row
/// first, `bytesPerRow` bytes from the start of one row to the next (a multiple of 4, at least 4 · width).
/// The test pattern and the encoder use the same layout for raster images (cairo's ARGB32 on little-endian).
/// The pixels are either owned (`pixels`) or borrowed from a capture buffer that `owner` keeps mapped, so that a
/// captured frame reaches the encoder without a copy; `data()` reads whichever is set.
struct CPUTexture {
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
    std::vector<std::uint8_t> pixels;
    std::uint8_t const* borrowedPixels = nullptr;
    std::size_t borrowedBytes = 0;
    std::shared_ptr<void const> owner;
    /// When the frame reached this process, in monotonic nanoseconds; 0 when the runtime cannot tell.
    std::uint64_t arrivedAtNanos = 0;

    std::uint8_t const* data() const noexcept { return borrowedPixels ? borrowedPixels : pixels.data(); }
    std::size_t byteCount() const noexcept { return borrowedPixels ? borrowedBytes : pixels.size(); }

    /// Whether the sizes are positive and the pixel buffer holds every row.
    bool isWellFormed() const noexcept;

    /// A texture of the given size, every pixel set to the premultiplied BGRA value given.
    static CPUTexture filled(
        int width, int height, std::uint8_t blue, std::uint8_t green, std::uint8_t red, std::uint8_t alpha);

    std::uint8_t* pixel(int x, int y)
    {
        return pixels.data() + static_cast<std::size_t>(y) * bytesPerRow + static_cast<std::size_t>(x) * 4;
    }
    std::uint8_t const* pixel(int x, int y) const
    {
        return pixels.data() + static_cast<std::size_t>(y) * bytesPerRow + static_cast<std::size_t>(x) * 4;
    }

    friend bool operator==(CPUTexture const&, CPUTexture const&) = default;
};

/// Textures are handed out shared: a server's newest frame is never copied per caller.
using SyphonTexture = std::shared_ptr<CPUTexture const>;

} // namespace bridge
