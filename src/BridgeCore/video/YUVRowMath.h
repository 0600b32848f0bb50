#pragma once

#include "VideoFrame.h"

#include <cstddef>
#include <cstdint>

#include <immintrin.h>

namespace bridge {

/// The size of a chroma plane's side for a luma side: 4:2:0 rounds up.
inline int chromaSize(int size)
{
    return (size + 1) / 2;
}

/// The start of a row of one plane.
inline std::uint8_t const* sourceRow(VideoFrame const& frame, int plane, int row)
{
    return frame.planes[static_cast<std::size_t>(plane)]
        + static_cast<std::size_t>(row) * frame.strides[static_cast<std::size_t>(plane)];
}

inline std::uint8_t clampToByte(std::int32_t value)
{
    return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

/// The sixteen 16-bit values as bytes, saturated, in order.
[[gnu::target("avx2")]] inline __m128i packToBytes(__m256i values)
{
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(values, values), 0b1000));
}

} // namespace bridge
