#pragma once

#include "VideoFrame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bridge {

/// The affine map from a frame's YUV (its matrix, its levels) to JPEG's (BT.601, levels 0…255). Luma takes no
/// chroma from a same-matrix source; chroma never takes luma, whatever the matrices. Factors have 14 fractional
/// bits and sums 6, so that a sample's whole sum fits 16 bits.
struct YUVCorrection {
    std::int16_t lumaFromLuma = 1 << 14;
    std::int16_t lumaFromBlue = 0;
    std::int16_t lumaFromRed = 0;
    std::int16_t lumaBias = 32; // the rounding, less the source's black level scaled
    std::int16_t blueFromBlue = 1 << 14;
    std::int16_t blueFromRed = 0;
    std::int16_t redFromBlue = 0;
    std::int16_t redFromRed = 1 << 14;
    bool identity = true;

    static YUVCorrection toJPEG(YUVMatrix matrix, bool fullRange);
};

/// Applies the correction in place to a whole I420 frame. `scratch` keeps its room between calls.
void correctToJPEG(VideoFrame const& i420, YUVCorrection const& correction, std::vector<std::int16_t>& scratch);

/// Corrects one chroma row of each channel in place and leaves, for each luma sample under it, what that chroma
/// adds to its luma.
using CorrectChroma = void (*)(YUVCorrection const& correction, std::uint8_t* blue, std::uint8_t* red,
    std::size_t count, std::int16_t* lumaOffsets);
/// Corrects one luma row in place, with the offsets its chroma left.
using CorrectLuma
    = void (*)(YUVCorrection const& correction, std::uint8_t* luma, std::size_t count, std::int16_t const* offsets);

/// The correction's row kernels, the fastest this processor runs.
struct YUVCorrectors {
    CorrectChroma chroma;
    CorrectLuma luma;
};
YUVCorrectors const& bestYUVCorrectors();

} // namespace bridge
