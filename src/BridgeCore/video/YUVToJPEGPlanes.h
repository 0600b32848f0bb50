#pragma once

#include "VideoFrame.h"
#include "video/YUVCorrection.h"

#include <cstdint>
#include <vector>

namespace bridge {

/// Three 8-bit 4:2:0 planes in one buffer of their own, tightly packed, reused while the size stays.
struct I420Planes {
    std::vector<std::uint8_t> bytes;
    int width = 0;
    int height = 0;

    void resize(int newWidth, int newHeight);
    /// The planes as an I420 frame (full-range BT.601 unless the caller says otherwise).
    VideoFrame view();
};

/// Brings a YUV frame (I420, NV12, NV21, YUY2, UYVY, P010) to JPEG-ready 4:2:0 planes at the target size in one
/// pass over the output rows: each output row blends its two source rows, is scaled across and corrected in the
/// same step, so that no full-size intermediate frame is written. Sampling is linear in both directions with
/// pixel centres mapped onto each other and the edges clamped (no sample outside the picture is read), chroma
/// sited between its two luma samples as JPEG has it. Reductions below one half leave samples out; the caller
/// takes another filter for them.
class YUVToJPEGPlanes {
public:
    /// False for another layout, sizes that are not positive or a target larger than the frame.
    bool convert(VideoFrame const& frame, int targetWidth, int targetHeight, I420Planes& into);

private:
    /// Where each target sample of a row takes its two source samples, and the same in blocks of eight for the
    /// shuffle that computes eight at once (a block whose samples do not fit in 16 bytes has a base of −1).
    struct AcrossTaps {
        std::vector<std::int32_t> first;
        std::vector<std::int32_t> second;
        std::vector<std::uint8_t> weight; // of the second sample, in 64ths
        std::vector<std::int32_t> blockBase;
        std::vector<std::uint8_t> blockShuffle; // 16 a block: the pairs' source bytes, from the base
        std::vector<std::uint8_t> blockWeights; // 16 a block: each pair's two weights
    };
    struct Geometry {
        FrameLayout layout = FrameLayout::I420;
        int width = 0;
        int height = 0;
        int targetWidth = 0;
        int targetHeight = 0;
        friend bool operator==(Geometry const&, Geometry const&) = default;
    };

    void prepare(Geometry const& geometry);
    VideoFrame asEightBit(VideoFrame const& p010);

    Geometry m_geometry;
    AcrossTaps m_luma;
    AcrossTaps m_chroma;
    std::vector<std::uint8_t> m_rows[3]; // source rows blended, as the layout has them
    std::vector<std::uint8_t>
        m_planarRows[4]; // a row of each channel alone at the source's width, and a second luma row
    std::vector<std::int16_t> m_lumaOffsets;
    std::vector<std::uint8_t> m_eightBit; // a P010 frame's samples as NV12
};

} // namespace bridge
