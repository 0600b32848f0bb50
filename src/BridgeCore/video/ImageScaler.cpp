#include "video/ImageScaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bridge {

namespace {

// Weights are fixed-point with 8 fractional bits: a · (256 − w) + b · w of two bytes fits 16 bits.
constexpr std::uint32_t kOne = 256;
constexpr std::uint64_t kLaneMask = 0x00FF00FF00FF00FFull;

/// The four bytes of a pixel in four 16-bit lanes of a 64-bit word (bytes 0 and 2 low, 1 and 3 high).
inline std::uint64_t spread(std::uint32_t pixel)
{
    auto const wide = static_cast<std::uint64_t>(pixel);
    return (wide | (wide << 24)) & kLaneMask;
}

inline std::uint32_t pack(std::uint64_t lanes)
{
    return static_cast<std::uint32_t>(lanes) | static_cast<std::uint32_t>((lanes >> 32) << 8);
}

inline std::uint32_t load(std::uint8_t const* bytes)
{
    std::uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

/// Source position of a target pixel centre: the index of the left (upper) sample and the weight of the next one.
struct Tap {
    std::int64_t index; // may be −1 or the last index + 1: those samples are transparent
    std::uint32_t weight;
};

inline Tap tapFor(int target, double inverseScale)
{
    auto const position = (static_cast<double>(target) + 0.5) * inverseScale - 0.5;
    auto const floorPosition = std::floor(position);
    auto weight = static_cast<std::uint32_t>(std::lround((position - floorPosition) * kOne));
    auto index = static_cast<std::int64_t>(floorPosition);
    if (weight == kOne) {
        weight = 0;
        ++index;
    }
    return { index, weight };
}

/// Halves an image with 2 × 2 box averages (a last odd row or column is averaged with transparent black).
void halve(PixelRows const& source, std::vector<std::uint8_t>& into, PixelRows& result)
{
    int const width = (source.width + 1) / 2;
    int const height = (source.height + 1) / 2;
    auto const stride = static_cast<std::size_t>(width) * 4;
    into.resize(stride * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        auto const* upper = source.pixels + static_cast<std::size_t>(2 * y) * source.bytesPerRow;
        auto const* lower = 2 * y + 1 < source.height ? upper + source.bytesPerRow : nullptr;
        auto* out = into.data() + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            auto const left = static_cast<std::size_t>(2 * x) * 4;
            bool const hasRight = 2 * x + 1 < source.width;
            std::uint64_t sum = spread(load(upper + left));
            if (hasRight)
                sum += spread(load(upper + left + 4));
            if (lower) {
                sum += spread(load(lower + left));
                if (hasRight)
                    sum += spread(load(lower + left + 4));
            }
            auto const average = pack(((sum + 0x0002000200020002ull) >> 2) & kLaneMask);
            std::memcpy(out + static_cast<std::size_t>(x) * 4, &average, 4);
        }
    }
    result = { into.data(), width, height, stride };
}

/// out[i] = (upper[i] · (256 − w) + lower[i] · w + 128) >> 8 for every byte of the row, kept as 16-bit values for
/// the horizontal pass. A missing row (above or below the image) counts as transparent black.
void blendRows(std::uint8_t const* upper, std::uint8_t const* lower, std::uint32_t weightOfLower, std::uint16_t* out,
    std::size_t byteCount)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    auto const zero = _mm_setzero_si128();
    auto const upperWeight = _mm_set1_epi16(static_cast<short>(upper ? kOne - weightOfLower : 0));
    auto const lowerWeight = _mm_set1_epi16(static_cast<short>(lower ? weightOfLower : 0));
    auto const rounding = _mm_set1_epi16(128);
    auto const* a = upper ? upper : lower;
    auto const* b = lower ? lower : upper;
    if (a) {
        for (; i + 16 <= byteCount; i += 16) {
            auto const x = _mm_loadu_si128(reinterpret_cast<__m128i const*>(a + i));
            auto const y = _mm_loadu_si128(reinterpret_cast<__m128i const*>(b + i));
            auto const low = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), upperWeight),
                _mm_mullo_epi16(_mm_unpacklo_epi8(y, zero), lowerWeight));
            auto const high = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), upperWeight),
                _mm_mullo_epi16(_mm_unpackhi_epi8(y, zero), lowerWeight));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_srli_epi16(_mm_add_epi16(low, rounding), 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_srli_epi16(_mm_add_epi16(high, rounding), 8));
        }
    }
#endif
    auto const upperWeight32 = upper ? kOne - weightOfLower : 0;
    auto const lowerWeight32 = lower ? weightOfLower : 0;
    for (; i < byteCount; ++i) {
        auto const a32 = upper ? std::uint32_t { upper[i] } : 0u;
        auto const b32 = lower ? std::uint32_t { lower[i] } : 0u;
        out[i] = static_cast<std::uint16_t>((a32 * upperWeight32 + b32 * lowerWeight32 + 128) >> 8);
    }
}

/// Target pixels from pairs of neighbouring row pixels (16-bit channels, 4 per pixel). `columnWeights` holds, per
/// target column, the 16-bit weights of the pixel (4 lanes) and of its right neighbour (4 lanes).
void blendColumns(std::uint16_t const* row, std::int32_t const* columnIndex, std::uint16_t const* columnWeights,
    std::uint8_t* out, std::size_t count)
{
    std::size_t x = 0;
#if defined(__SSE2__)
    auto const rounding = _mm_set1_epi16(128);
    for (; x + 2 <= count; x += 2) {
        // Each load holds one pixel and its right neighbour; weighted, their halves are added.
        auto const p = _mm_mullo_epi16(
            _mm_loadu_si128(reinterpret_cast<__m128i const*>(row + static_cast<std::size_t>(columnIndex[x]) * 4)),
            _mm_loadu_si128(reinterpret_cast<__m128i const*>(columnWeights + x * 8)));
        auto const q = _mm_mullo_epi16(
            _mm_loadu_si128(reinterpret_cast<__m128i const*>(row + static_cast<std::size_t>(columnIndex[x + 1]) * 4)),
            _mm_loadu_si128(reinterpret_cast<__m128i const*>(columnWeights + x * 8 + 8)));
        auto const sums = _mm_add_epi16(_mm_unpacklo_epi64(p, q), _mm_unpackhi_epi64(p, q));
        auto const bytes = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(sums, rounding), 8), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x * 4), bytes);
    }
#endif
    for (; x < count; ++x) {
        auto const* pair = row + static_cast<std::size_t>(columnIndex[x]) * 4;
        auto const* weights = columnWeights + x * 8;
        for (std::size_t channel = 0; channel < 4; ++channel) {
            out[x * 4 + channel]
                = static_cast<std::uint8_t>((pair[channel] * weights[0] + pair[4 + channel] * weights[4] + 128) >> 8);
        }
    }
}

} // namespace

bool ImageScaler::scale(
    PixelRows const& original, double scale, std::uint8_t* target, int targetWidth, int targetHeight)
{
    if (!original.pixels || original.width <= 0 || original.height <= 0 || targetWidth <= 0 || targetHeight <= 0
        || !(scale > 0) || scale > 1)
        return false;

    PixelRows source = original;
    int flip = 0;
    while (scale < 0.5 && source.width > 1 && source.height > 1) {
        halve(source, m_halved[flip], source);
        flip ^= 1;
        scale *= 2;
    }
    // After halving, the source is a little larger than the exact half where a size was odd; the scale is kept,
    // so the positions of the target pixel centres do not move.
    double const inverseScale = 1.0 / scale;

    auto const sourceWidth = static_cast<std::int64_t>(source.width);
    m_columnIndex.resize(static_cast<std::size_t>(targetWidth));
    m_columnWeights.resize(static_cast<std::size_t>(targetWidth) * 8);
    for (int x = 0; x < targetWidth; ++x) {
        auto const tap = tapFor(x, inverseScale);
        // The row buffer holds a transparent pixel before index 0 and after the last index: shift by one.
        auto const index = std::clamp<std::int64_t>(tap.index, -1, sourceWidth) + 1;
        m_columnIndex[static_cast<std::size_t>(x)] = static_cast<std::int32_t>(index);
        auto const weight = tap.index >= sourceWidth ? 0 : tap.weight;
        auto* weights = m_columnWeights.data() + static_cast<std::size_t>(x) * 8;
        std::fill(weights, weights + 4, static_cast<std::uint16_t>(kOne - weight));
        std::fill(weights + 4, weights + 8, static_cast<std::uint16_t>(weight));
    }
    // One transparent pixel before the row and two after it, so that every pair of taps can be read at once.
    m_row.assign((static_cast<std::size_t>(source.width) + 3) * 4, 0);

    for (int y = 0; y < targetHeight; ++y) {
        auto const tap = tapFor(y, inverseScale);
        auto const rowAt = [&](std::int64_t index) -> std::uint8_t const* {
            if (index < 0 || index >= source.height)
                return nullptr;
            return source.pixels + static_cast<std::size_t>(index) * source.bytesPerRow;
        };
        auto const* upper = rowAt(tap.index);
        auto const* lower = tap.weight ? rowAt(tap.index + 1) : nullptr;
        // Vertical blend of the two source rows into the row buffer, after its transparent first pixel.
        blendRows(upper, lower, tap.weight, m_row.data() + 4, static_cast<std::size_t>(source.width) * 4);
        auto* out = target + static_cast<std::size_t>(y) * static_cast<std::size_t>(targetWidth) * 4;
        blendColumns(
            m_row.data(), m_columnIndex.data(), m_columnWeights.data(), out, static_cast<std::size_t>(targetWidth));
    }
    return true;
}

} // namespace bridge
