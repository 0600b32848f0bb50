#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bridge {

/// How a captured frame's bytes are laid out, as a source delivers them.
enum class FrameLayout {
    I420, // planes Y, U, V (whatever their order in memory); chroma halved both ways
    NV12, // planes Y and interleaved UV
    NV21, // planes Y and interleaved VU
    YUY2, // one plane, Y0 U Y1 V
    UYVY, // one plane, U Y0 V Y1
    P010, // planes Y and interleaved UV, 16-bit little-endian samples with the value in the top 10 bits
    BGRX, // one plane, 8-bit B G R and a byte to ignore
    BGRA, // one plane, 8-bit B G R A, alpha not premultiplied
    JPEG, // one complete JPEG file in `bytes`
};

/// The matrix a frame's YUV was made with from RGB.
enum class YUVMatrix {
    BT601,
    BT709,
    BT2020,
    SMPTE240M,
};

/// A captured frame, borrowed from its source for the length of one encode: up to three planes with their row
/// strides, or the bytes of a JPEG file (whose size the header gives; `width` and `height` are then 0).
struct VideoFrame {
    FrameLayout layout = FrameLayout::BGRX;
    int width = 0;
    int height = 0;
    std::array<std::uint8_t const*, 3> planes {};
    std::array<std::size_t, 3> strides {};
    std::span<std::uint8_t const> bytes;
    /// YUV levels spanning 0…255, as JPEG keeps them, rather than video's 16…235.
    bool fullRange = false;
    /// JPEG keeps BT.601; any other matrix is converted to it.
    YUVMatrix matrix = YUVMatrix::BT601;
};

/// A frame a source encoded itself, as soon as it arrived: the JPEG to serve and the size of the picture it came
/// from (not the possibly reduced JPEG size).
struct EncodedFrame {
    std::shared_ptr<std::vector<std::uint8_t> const> jpeg; // the core's SharedBytes
    std::int64_t width = 0;
    std::int64_t height = 0;
    /// When the frame reached this process, in monotonic nanoseconds.
    std::uint64_t arrivedAtNanos = 0;
};

/// Turns captured frames into the JPEGs a source serves. One per source, used by one thread at a time.
class FrameEncoder {
public:
    virtual ~FrameEncoder() = default;
    /// The JPEG of the frame and the frame's own size; nothing when the frame cannot be encoded.
    virtual std::optional<EncodedFrame> encode(VideoFrame const& frame) = 0;
};

/// Makes the encoder of one run of a source's capture.
using FrameEncoderFactory = std::function<std::unique_ptr<FrameEncoder>(std::string const& sourceID)>;

/// Called on a source's own thread with each frame it encoded, as soon as it is done.
using FrameReadyHandler = std::function<void(std::string const& sourceID, EncodedFrame frame)>;

} // namespace bridge
