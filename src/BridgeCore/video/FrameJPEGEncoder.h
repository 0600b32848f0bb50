#pragma once

#include "VideoFrame.h"
#include "video/JPEGEncoder.h"
#include "video/YUVToJPEGPlanes.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace bridge {

/// The encoder a capture source runs on its own thread. YUV frames are converted, scaled and brought to JPEG's
/// matrix and levels in one pass over the output rows and go to TurboJPEG's plane API, with no RGB round trip; BGRX and
/// BGRA frames (BGRA laid on black) take the texture path of `JPEGEncoder`; a JPEG within the size limit is served as
/// it came, a larger one is decoded at the smallest TurboJPEG scale that still covers the limit and re-encoded at the
/// limit.
class FrameJPEGEncoder final : public FrameEncoder {
public:
    FrameJPEGEncoder(double quality, double maxDimension);
    ~FrameJPEGEncoder() override;
    FrameJPEGEncoder(FrameJPEGEncoder const&) = delete;
    FrameJPEGEncoder& operator=(FrameJPEGEncoder const&) = delete;

    std::optional<EncodedFrame> encode(VideoFrame const& frame) override;

    /// The most pixels a JPEG frame that must be decoded may have: 8K cinema (8192 x 4320) and every smaller camera.
    /// A larger one is refused from its header alone, and said once on standard error.
    static constexpr std::int64_t kMaxDecodedJPEGPixels = 8192LL * 4320LL;

    /// The TurboJPEG scale at which a JPEG of the given size is decoded to reach `target`: the smallest scaled size
    /// that is at least as large as the target in both directions.
    static std::optional<JPEGOutputSize> jpegDecodeSize(int width, int height, JPEGOutputSize const& target);

private:
    std::optional<std::vector<std::uint8_t>> encodeYUV(VideoFrame const& frame);
    std::optional<std::vector<std::uint8_t>> encodeFourBytes(VideoFrame const& frame);
    std::optional<std::vector<std::uint8_t>> encodeJPEG(
        std::span<std::uint8_t const> jpeg, int width, int height, int subsampling);
    std::optional<std::vector<std::uint8_t>> encodeCMYK(std::span<std::uint8_t const> jpeg, int width, int height);
    /// Whether a JPEG of this size may be decoded; says once why not.
    bool isDecodable(int width, int height);
    /// A YUV frame at the target size (no larger than its own), in JPEG's matrix and levels, as a JPEG.
    std::optional<std::vector<std::uint8_t>> scaleAndCompress(
        VideoFrame const& frame, int targetWidth, int targetHeight);
    std::optional<std::vector<std::uint8_t>> compressI420(VideoFrame const& i420);

    double const m_quality;
    double const m_maxDimension;
    JPEGEncoder m_textureEncoder;
    void* m_compressor = nullptr;
    void* m_decompressor = nullptr;
    TurboJPEGOutput m_output;
    YUVToJPEGPlanes m_planes;
    I420Planes m_converted;
    I420Planes m_scaled;
    std::vector<std::uint8_t> m_decoded;
    std::vector<std::uint8_t> m_premultiplied;
    bool m_saidTooLarge = false;
};

} // namespace bridge
