/*
 * Rewrites I420 frames in place to the colour matrix and levels JPEG expects. The factors are
 * worked out once in floating point, by sending unit chroma through RGB, and kept as 16-bit fixed
 * point. The frame is then walked one chroma row at a time: the chroma kernel corrects both
 * channels and leaves luma offsets in a scratch row, which the luma kernel adds to the one or two
 * luma rows beneath. Plain and AVX2 kernels share the same rounding.
 */
#include "video/YUVCorrection.h"

#include "video/YUVRowMath.h"

#include <array>
#include <cmath>

#include <immintrin.h>

namespace bridge {

namespace {

/// The red and blue weights a matrix gives luma (green takes the rest).
struct LumaWeights {
    double red;
    double blue;
};

LumaWeights lumaWeightsOf(YUVMatrix matrix)
{
    switch (matrix) {
    case YUVMatrix::BT601:
        return { 0.299, 0.114 };
    case YUVMatrix::BT709:
        return { 0.2126, 0.0722 };
    case YUVMatrix::BT2020:
        return { 0.2627, 0.0593 };
    case YUVMatrix::SMPTE240M:
        return { 0.212, 0.087 };
    }
    // Reached only by a value outside the listed cases, which is treated as BT.601.
    return { 0.299, 0.114 };
}

/// Normalised Y, Cb, Cr (Y in 0…1, chroma in −½…½) of one matrix to RGB.
std::array<double, 3> toRGB(LumaWeights const& weights, double luma, double blue, double red)
{
    // Red and blue follow from undoing the chroma scaling; green is then what remains of luma once
    // their weighted shares are taken out.
    auto const r = luma + 2.0 * (1.0 - weights.red) * red;
    auto const b = luma + 2.0 * (1.0 - weights.blue) * blue;
    auto const g = (luma - weights.red * r - weights.blue * b) / (1.0 - weights.red - weights.blue);
    return { r, g, b };
}

// Undoes toRGB when given the same weights, so a source that is already BT.601 gets back the
// chroma it put in and no luma from it.
std::array<double, 3> fromRGB(LumaWeights const& weights, std::array<double, 3> const& rgb)
{
    auto const luma = weights.red * rgb[0] + (1.0 - weights.red - weights.blue) * rgb[1] + weights.blue * rgb[2];
    return { luma, (rgb[2] - luma) / (2.0 * (1.0 - weights.blue)), (rgb[0] - luma) / (2.0 * (1.0 - weights.red)) };
}

// Rounds to nearest. The result must fit 16 signed bits, so with 14 fractional bits the value has
// to stay below 2: 255 / 219 becomes 19077.
std::int16_t fixedPoint(double value, int fractionBits)
{
    return static_cast<std::int16_t>(std::lround(value * (1 << fractionBits)));
}

/// sample · factor with 6 fractional bits, rounded as the processor's rounding high multiply does it.
std::int32_t times(std::int32_t sample, std::int16_t factor)
{
    // The sample brings 7 fractional bits and the factor 14; dropping 15 leaves 6. A sample of 100
    // with factor 16384 (one) gives 6400, which is 100 · 64.
    return (sample * 128 * factor + 16384) >> 15;
}

// Puts back the 128 taken off before multiplying, plus half a unit so that the final shift by 6
// rounds: neutral chroma gives 8224 >> 6 = 128.
constexpr std::int16_t kChromaMiddle = (128 << 6) + 32;

void correctChromaPlain(YUVCorrection const& correction, std::uint8_t* blue, std::uint8_t* red, std::size_t count,
    std::int16_t* lumaOffsets)
{
    for (std::size_t x = 0; x < count; ++x) {
        // Both old values are read before either is overwritten, because each new channel may mix
        // the two.
        auto const b = static_cast<std::int32_t>(blue[x]) - 128;
        auto const r = static_cast<std::int32_t>(red[x]) - 128;
        auto const offset = static_cast<std::int16_t>(
            times(b, correction.lumaFromBlue) + times(r, correction.lumaFromRed) + correction.lumaBias);
        // Writes 2 · count offsets, one more than the luma row needs when its width is odd.
        lumaOffsets[2 * x] = offset;
        lumaOffsets[2 * x + 1] = offset;
        blue[x]
            = clampToByte((times(b, correction.blueFromBlue) + times(r, correction.blueFromRed) + kChromaMiddle) >> 6);
        red[x] = clampToByte((times(r, correction.redFromRed) + times(b, correction.redFromBlue) + kChromaMiddle) >> 6);
    }
}

// The offsets already hold black level and rounding, so a plain shift finishes the sum. For video
// levels without a matrix change, luma 16 gives 1192 − 1160 = 32, which shifts to 0, and luma 235
// gives 17512 − 1160 = 16352, which shifts to 255.
void correctLumaPlain(
    YUVCorrection const& correction, std::uint8_t* luma, std::size_t count, std::int16_t const* offsets)
{
    for (std::size_t x = 0; x < count; ++x)
        luma[x] = clampToByte((times(luma[x], correction.lumaFromLuma) + offsets[x]) >> 6);
}

[[gnu::target("avx2")]] void correctChromaAVX2(YUVCorrection const& correction, std::uint8_t* blue, std::uint8_t* red,
    std::size_t count, std::int16_t* lumaOffsets)
{
    auto const middle = _mm256_set1_epi16(128);
    auto const rounding = _mm256_set1_epi16(kChromaMiddle);
    auto const lumaBias = _mm256_set1_epi16(correction.lumaBias);
    std::size_t x = 0;
    // Whole groups of 16 only, so that no load or store passes the end of the row.
    for (; x + 16 <= count; x += 16) {
        // Chroma less 128, times 128, so that the rounding high multiply by a factor of 14 bits leaves 6.
        auto const b = _mm256_slli_epi16(
            _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<__m128i const*>(blue + x))), middle),
            7);
        auto const r = _mm256_slli_epi16(
            _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<__m128i const*>(red + x))), middle),
            7);
        auto const offsets
            = _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhrs_epi16(b, _mm256_set1_epi16(correction.lumaFromBlue)),
                                   _mm256_mulhrs_epi16(r, _mm256_set1_epi16(correction.lumaFromRed))),
                lumaBias);
        // Each offset twice, for the two luma samples beside each other under one chroma sample.
        auto const low = _mm256_unpacklo_epi16(offsets, offsets);
        auto const high = _mm256_unpackhi_epi16(offsets, offsets);
        // The unpacks work within each 128-bit half, so low holds samples 0–3 and 8–11 and high
        // holds 4–7 and 12–15. Pairing the lower halves, then the upper ones, restores the order.
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(lumaOffsets + 2 * x), _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(lumaOffsets + 2 * x + 16), _mm256_permute2x128_si256(low, high, 0x31));
        // The shift keeps the sign, so that a negative sum reaches the pack as negative and
        // saturates to 0, as clampToByte does.
        auto const newBlue = _mm256_srai_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhrs_epi16(b, _mm256_set1_epi16(correction.blueFromBlue)),
                                 _mm256_mulhrs_epi16(r, _mm256_set1_epi16(correction.blueFromRed))),
                rounding),
            6);
        auto const newRed = _mm256_srai_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhrs_epi16(r, _mm256_set1_epi16(correction.redFromRed)),
                                 _mm256_mulhrs_epi16(b, _mm256_set1_epi16(correction.redFromBlue))),
                rounding),
            6);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blue + x), packToBytes(newBlue));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(red + x), packToBytes(newRed));
    }
    // The remaining samples, up to 15; the offsets advance by two for each chroma sample.
    correctChromaPlain(correction, blue + x, red + x, count - x, lumaOffsets + 2 * x);
}

[[gnu::target("avx2")]] void correctLumaAVX2(
    YUVCorrection const& correction, std::uint8_t* luma, std::size_t count, std::int16_t const* offsets)
{
    auto const gain = _mm256_set1_epi16(correction.lumaFromLuma);
    std::size_t x = 0;
    for (; x + 16 <= count; x += 16) {
        // 255 · 128 = 32640 still fits a signed 16-bit lane; one more bit of shift would not.
        auto const samples
            = _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<__m128i const*>(luma + x))), 7);
        auto const sums = _mm256_add_epi16(
            _mm256_mulhrs_epi16(samples, gain), _mm256_loadu_si256(reinterpret_cast<__m256i const*>(offsets + x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + x), packToBytes(_mm256_srai_epi16(sums, 6)));
    }
    correctLumaPlain(correction, luma + x, count - x, offsets + x);
}

/// The corrected rows of one chroma row, in place: up to two luma rows and the two chroma rows. Each 2 x 2 block's
/// chroma gives its luma the same offset.
void correctRows(YUVCorrection const& correction, std::uint8_t* const* lumaRows, int lumaRowCount,
    std::uint8_t* blueRow, std::uint8_t* redRow, std::size_t width, std::size_t chromaWidth, std::int16_t* offsets)
{
    auto const& correctors = bestYUVCorrectors();
    // Chroma goes first: it fills the offsets that the luma rows then read.
    correctors.chroma(correction, blueRow, redRow, chromaWidth, offsets);
    for (int row = 0; row < lumaRowCount; ++row)
        correctors.luma(correction, lumaRows[row], width, offsets);
}

// Writes through the frame's const plane pointers, so the planes must be writable memory.
void correctFrame(VideoFrame const& i420, YUVCorrection const& correction, std::int16_t* offsets)
{
    auto const width = static_cast<std::size_t>(i420.width);
    auto const chromaWidth = static_cast<std::size_t>(chromaSize(i420.width));
    for (int chromaY = 0; chromaY < chromaSize(i420.height); ++chromaY) {
        std::uint8_t* lumaRows[2] = { nullptr, nullptr };
        int count = 0;
        // An odd height leaves one luma row in the last block: with height 5, chroma row 2 covers
        // only row 4.
        for (int y = chromaY * 2; y < std::min(chromaY * 2 + 2, i420.height); ++y)
            lumaRows[count++] = const_cast<std::uint8_t*>(sourceRow(i420, 0, y));
        correctRows(correction, lumaRows, count, const_cast<std::uint8_t*>(sourceRow(i420, 1, chromaY)),
            const_cast<std::uint8_t*>(sourceRow(i420, 2, chromaY)), width, chromaWidth, offsets);
    }
}

} // namespace

YUVCorrectors const& bestYUVCorrectors()
{
    // The processor is asked once, on the first call, and both kernels are taken from the same
    // set.
    static YUVCorrectors const kBest = __builtin_cpu_supports("avx2")
        ? YUVCorrectors { correctChromaAVX2, correctLumaAVX2 }
        : YUVCorrectors { correctChromaPlain, correctLumaPlain };
    return kBest;
}

YUVCorrection YUVCorrection::toJPEG(YUVMatrix matrix, bool fullRange)
{
    YUVCorrection correction;
    // These are JPEG's own matrix and levels, so the defaults stand and identity stays true, which
    // makes correctToJPEG return at once.
    if (matrix == YUVMatrix::BT601 && fullRange)
        return correction;
    // The source's levels: luma black and span, chroma span (video keeps luma in 16…235, chroma in 16…240).
    double const black = fullRange ? 0.0 : 16.0;
    double const lumaSpan = fullRange ? 255.0 : 219.0;
    double const chromaSpan = fullRange ? 255.0 : 224.0;
    auto const source = lumaWeightsOf(matrix);
    auto const jpeg = lumaWeightsOf(YUVMatrix::BT601);
    // The map is linear: its columns are the images of unit chroma; unit luma stays unit luma.
    auto const fromBlue = fromRGB(jpeg, toRGB(source, 0.0, 1.0, 0.0));
    auto const fromRed = fromRGB(jpeg, toRGB(source, 0.0, 0.0, 1.0));
    // Each factor also stretches the source's span to 255. Video chroma with an unchanged matrix
    // gets 255 / 224, stored as 18651.
    correction.lumaFromLuma = fixedPoint(255.0 / lumaSpan, 14);
    correction.lumaFromBlue = fixedPoint(fromBlue[0] * 255.0 / chromaSpan, 14);
    correction.lumaFromRed = fixedPoint(fromRed[0] * 255.0 / chromaSpan, 14);
    // Black is subtracted after the gain, so it is scaled by the same ratio: 16 · 255 / 219 in 6
    // fractional bits is 1192, and 32 − 1192 = −1160.
    correction.lumaBias = static_cast<std::int16_t>(32 - fixedPoint(black * 255.0 / lumaSpan, 6));
    correction.blueFromBlue = fixedPoint(fromBlue[1] * 255.0 / chromaSpan, 14);
    correction.blueFromRed = fixedPoint(fromRed[1] * 255.0 / chromaSpan, 14);
    correction.redFromBlue = fixedPoint(fromBlue[2] * 255.0 / chromaSpan, 14);
    correction.redFromRed = fixedPoint(fromRed[2] * 255.0 / chromaSpan, 14);
    correction.identity = false;
    return correction;
}

void correctToJPEG(VideoFrame const& i420, YUVCorrection const& correction, std::vector<std::int16_t>& scratch)
{
    if (correction.identity || i420.width <= 0 || i420.height <= 0)
        return;
    // Two offsets for each chroma sample, which rounds an odd width up: width 5 has 3 chroma
    // samples and needs 6 offsets.
    scratch.resize(static_cast<std::size_t>(chromaSize(i420.width)) * 2);
    correctFrame(i420, correction, scratch.data());
}

} // namespace bridge
