#include "video/YUVToJPEGPlanes.h"

#include "video/YUVRowMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <immintrin.h>

namespace bridge {

namespace {

constexpr std::size_t kRowSlack = 32; // bytes after a row buffer's end: a block of the shuffle reads 16 at once

constexpr std::uint32_t kDownOne = 64; // weights of the vertical blend: the multiply-add takes signed bytes

/// out = a · (64 − w) + b · w, rounded, byte by byte.
using BlendRows = void (*)(
    std::uint8_t const* a, std::uint8_t const* b, std::uint32_t weightOfB, std::uint8_t* out, std::size_t count);

void blendRowsPlain(
    std::uint8_t const* a, std::uint8_t const* b, std::uint32_t weightOfB, std::uint8_t* out, std::size_t count)
{
    if (weightOfB == 0) {
        std::memcpy(out, a, count);
        return;
    }
    auto const weightOfA = static_cast<std::uint16_t>(kDownOne - weightOfB);
    auto const weightB = static_cast<std::uint16_t>(weightOfB);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(a[i] * weightOfA + b[i] * weightB + 32) >> 6);
}

[[gnu::target("avx2")]] void blendRowsAVX2(
    std::uint8_t const* a, std::uint8_t const* b, std::uint32_t weightOfB, std::uint8_t* out, std::size_t count)
{
    if (weightOfB == 0) {
        std::memcpy(out, a, count);
        return;
    }
    // The two rows' bytes interleaved in pairs, each pair weighted and summed in one multiply-add; the packs undo
    // the interleaving lane by lane.
    auto const weights = _mm256_set1_epi16(static_cast<short>((weightOfB << 8) | (kDownOne - weightOfB)));
    auto const rounding = _mm256_set1_epi16(32);
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        auto const x = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(a + i));
        auto const y = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(b + i));
        auto const low = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(x, y), weights);
        auto const high = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(x, y), weights);
        auto const packed = _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(low, rounding), 6),
            _mm256_srli_epi16(_mm256_add_epi16(high, rounding), 6));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
    }
    blendRowsPlain(a + i, b + i, weightOfB, out + i, count - i);
}

BlendRows bestBlendRows()
{
    return __builtin_cpu_supports("avx2") ? blendRowsAVX2 : blendRowsPlain;
}

/// The blend of two packed 4:2:2 rows, split as it is made: luma alone into one row, chroma (U V U V…) into the
/// other. `lumaFirst` is 0 for Y U Y V, 1 for U Y V Y.
using BlendAndSplit = void (*)(std::uint8_t const* a, std::uint8_t const* b, std::uint32_t weightOfB,
    std::uint8_t* luma, std::uint8_t* chroma, std::size_t count, int lumaFirst);

void blendAndSplitPlain(std::uint8_t const* a, std::uint8_t const* b, std::uint32_t weightOfB, std::uint8_t* luma,
    std::uint8_t* chroma, std::size_t count, int lumaFirst)
{
    auto const weightOfA = kDownOne - weightOfB;
    for (std::size_t i = 0; i < count; ++i) {
        auto const value = static_cast<std::uint8_t>((a[i] * weightOfA + b[i] * weightOfB + 32) >> 6);
        if (static_cast<int>(i & 1) == lumaFirst)
            luma[i / 2] = value;
        else
            chroma[i / 2] = value;
    }
}

[[gnu::target("avx2")]] void blendAndSplitAVX2(std::uint8_t const* a, std::uint8_t const* b, std::uint32_t weightOfB,
    std::uint8_t* luma, std::uint8_t* chroma, std::size_t count, int lumaFirst)
{
    auto const weights = _mm256_set1_epi16(static_cast<short>((weightOfB << 8) | (kDownOne - weightOfB)));
    auto const rounding = _mm256_set1_epi16(32);
    // In each half: the luma bytes to its low eight, the chroma bytes to its high eight.
    auto const split = lumaFirst == 0 ? _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4,
                           6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15)
                                      : _mm256_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5,
                                          7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14);
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        auto const x = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(a + i));
        auto const y = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(b + i));
        auto const low = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(x, y), weights);
        auto const high = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(x, y), weights);
        auto const blended = _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(low, rounding), 6),
            _mm256_srli_epi16(_mm256_add_epi16(high, rounding), 6));
        // Luma of both halves, then chroma of both halves.
        auto const parts = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(blended, split), 0b11011000);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + i / 2), _mm256_castsi256_si128(parts));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chroma + i / 2), _mm256_extracti128_si256(parts, 1));
    }
    blendAndSplitPlain(a + i, b + i, weightOfB, luma + i / 2, chroma + i / 2, count - i, lumaFirst);
}

BlendAndSplit bestBlendAndSplit()
{
    return __builtin_cpu_supports("avx2") ? blendAndSplitAVX2 : blendAndSplitPlain;
}

[[gnu::always_inline]] inline void averageRows(
    std::uint8_t const* a, std::uint8_t const* b, std::uint8_t* out, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>((a[i] + b[i] + 1) >> 1);
}

/// Every other byte from `offset` on: one channel of interleaved chroma on its own.
[[gnu::always_inline]] inline void extractChannel(
    std::uint8_t const* row, int offset, std::uint8_t* out, std::size_t count)
{
    row += offset;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = row[2 * i];
}

/// Where a target sample's centre falls among `count` source samples: the sample before it, the one after it (the
/// same at the edges) and the weight of the one after.
struct Tap {
    int index;
    int next;
    std::uint32_t weight;
};

Tap tapFor(int target, double ratio, int count, std::uint32_t one)
{
    auto const position = std::clamp((static_cast<double>(target) + 0.5) * ratio - 0.5, 0.0, count - 1.0);
    auto index = static_cast<int>(std::floor(position));
    auto weight = static_cast<std::uint32_t>(std::lround((position - index) * one));
    if (weight == one) {
        weight = 0;
        ++index;
    }
    return { index, std::min(index + 1, count - 1), weight };
}

/// How one source layout is read: the bytes of a luma row, where luma and chroma lie in their rows.
struct SourceShape {
    std::size_t lumaRowBytes;
    int lumaFirst; // offset of the first luma sample in a packed row
    int chromaStep; // 1 for chroma planes of their own, 2 for interleaved chroma (packed rows' once split)
    int blueFirst; // offsets of the two chroma channels in interleaved chroma
    int redFirst;
    bool packed; // chroma in the luma rows, at full height (4:2:2)
};

SourceShape shapeOf(FrameLayout layout, int width)
{
    auto const packedBytes = static_cast<std::size_t>(chromaSize(width)) * 4;
    auto const planar = static_cast<std::size_t>(width);
    switch (layout) {
    case FrameLayout::YUY2:
        return { packedBytes, 0, 2, 0, 1, true };
    case FrameLayout::UYVY:
        return { packedBytes, 1, 2, 0, 1, true };
    case FrameLayout::NV12:
    case FrameLayout::P010: // converted to NV12 first
        return { planar, 0, 2, 0, 1, false };
    case FrameLayout::NV21:
        return { planar, 0, 2, 1, 0, false };
    default:
        return { planar, 0, 1, 0, 0, false };
    }
}

struct TapTables {
    std::int32_t const* first;
    std::int32_t const* second;
    std::uint8_t const* weight;
    std::int32_t const* blockBase;
    std::uint8_t const* blockShuffle;
    std::uint8_t const* blockWeights;
};

/// The luma correction applied as the samples are taken across: the gain, and each sample's offset from its chroma.
struct LumaCorrection {
    std::int16_t gain;
    std::int16_t const* offsets;
};

/// Target samples `from` to `to` of one row from a source row of one channel, corrected when `correction` is given;
/// the taps' blocks of eight are taken at once where the processor has SSSE3 or AVX2.
using ScaleAcross = void (*)(std::uint8_t const* row, TapTables const& taps, LumaCorrection const* correction,
    std::uint8_t* out, std::size_t from, std::size_t to);

constexpr std::uint32_t kAcrossOne = 64; // the shuffle's multiply takes signed bytes: weights up to 64

void scaleAcrossPlain(std::uint8_t const* row, TapTables const& taps, LumaCorrection const* correction,
    std::uint8_t* out, std::size_t from, std::size_t to)
{
    for (std::size_t x = from; x < to; ++x) {
        std::uint32_t const w = taps.weight[x];
        auto const sum = static_cast<std::int32_t>(row[taps.first[x]] * (kAcrossOne - w) + row[taps.second[x]] * w);
        out[x] = correction ? clampToByte((((sum * 2 * correction->gain + 16384) >> 15) + correction->offsets[x]) >> 6)
                            : static_cast<std::uint8_t>((sum + 32) >> 6);
    }
}

[[gnu::target("ssse3")]] void scaleAcrossSSSE3(std::uint8_t const* row, TapTables const& taps,
    LumaCorrection const* correction, std::uint8_t* out, std::size_t from, std::size_t to)
{
    auto const rounding = _mm_set1_epi16(32);
    auto const gain = _mm_set1_epi16(correction ? correction->gain : std::int16_t { 0 });
    auto x = from;
    for (; x + 8 <= to; x += 8) {
        auto const block = x / 8;
        auto const base = taps.blockBase[block];
        if (base < 0) {
            scaleAcrossPlain(row, taps, correction, out, x, x + 8);
            continue;
        }
        // Sixteen source bytes, shuffled into the eight pairs and weighted in one multiply-add each.
        auto const source = _mm_loadu_si128(reinterpret_cast<__m128i const*>(row + base));
        auto const pairs = _mm_shuffle_epi8(
            source, _mm_loadu_si128(reinterpret_cast<__m128i const*>(taps.blockShuffle + block * 16)));
        auto const sums = _mm_maddubs_epi16(
            pairs, _mm_loadu_si128(reinterpret_cast<__m128i const*>(taps.blockWeights + block * 16)));
        auto const values = correction
            ? _mm_srai_epi16(_mm_add_epi16(_mm_mulhrs_epi16(_mm_slli_epi16(sums, 1), gain),
                                 _mm_loadu_si128(reinterpret_cast<__m128i const*>(correction->offsets + x))),
                6)
            : _mm_srli_epi16(_mm_add_epi16(sums, rounding), 6);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(values, values));
    }
    scaleAcrossPlain(row, taps, correction, out, x, to);
}

[[gnu::target("avx2")]] void scaleAcrossAVX2(std::uint8_t const* row, TapTables const& taps,
    LumaCorrection const* correction, std::uint8_t* out, std::size_t from, std::size_t to)
{
    // Two blocks at once, one in each half of the register, each from its own sixteen source bytes.
    auto const rounding = _mm256_set1_epi16(32);
    auto const gain = _mm256_set1_epi16(correction ? correction->gain : std::int16_t { 0 });
    auto x = from;
    for (; x + 16 <= to; x += 16) {
        auto const block = x / 8;
        auto const low = taps.blockBase[block];
        auto const high = taps.blockBase[block + 1];
        if (low < 0 || high < 0) {
            scaleAcrossPlain(row, taps, correction, out, x, x + 16);
            continue;
        }
        auto const source = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<__m128i const*>(row + low))),
            _mm_loadu_si128(reinterpret_cast<__m128i const*>(row + high)), 1);
        auto const shuffled = _mm256_shuffle_epi8(
            source, _mm256_loadu_si256(reinterpret_cast<__m256i const*>(taps.blockShuffle + block * 16)));
        auto const sums = _mm256_maddubs_epi16(
            shuffled, _mm256_loadu_si256(reinterpret_cast<__m256i const*>(taps.blockWeights + block * 16)));
        // Corrected: the sums (six fractional bits) times the gain, plus the chroma's offsets, in one lane each.
        auto const values = correction
            ? _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhrs_epi16(_mm256_slli_epi16(sums, 1), gain),
                                    _mm256_loadu_si256(reinterpret_cast<__m256i const*>(correction->offsets + x))),
                6)
            : _mm256_srli_epi16(_mm256_add_epi16(sums, rounding), 6);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), packToBytes(values));
    }
    scaleAcrossSSSE3(row, taps, correction, out, x, to);
}

ScaleAcross bestScaleAcross()
{
    if (__builtin_cpu_supports("avx2"))
        return scaleAcrossAVX2;
    return __builtin_cpu_supports("ssse3") ? scaleAcrossSSSE3 : scaleAcrossPlain;
}

struct ConversionJob {
    VideoFrame const& frame;
    SourceShape shape;
    YUVCorrection correction;
    VideoFrame out;
    TapTables luma;
    TapTables chroma;
    std::uint8_t* rows[3];
    std::uint8_t* planarRows[4];
    std::int16_t* offsets;
    ScaleAcross scaleAcross;
    BlendRows blendRows;
    BlendAndSplit blendAndSplit;
};

void scaleRow(ConversionJob const& job, TapTables const& taps, std::uint8_t const* row, std::uint8_t* out,
    std::size_t count, LumaCorrection const* correction = nullptr)
{
    job.scaleAcross(row, taps, correction, out, 0, count);
}

/// The two chroma rows of one target chroma row, each channel on its own at the source's chroma width.
[[gnu::always_inline]] inline void chromaRows(ConversionJob const& job, int chromaY, int lumaRowCount)
{
    auto const& frame = job.frame;
    auto const& shape = job.shape;
    auto const chromaWidth = static_cast<std::size_t>(chromaSize(frame.width));
    auto* blue = job.planarRows[1];
    auto* red = job.planarRows[2];
    if (shape.packed) {
        // Full-height chroma: the chroma split from the two blended rows of this block's luma, averaged.
        auto* interleaved = job.rows[2];
        if (lumaRowCount == 2)
            averageRows(job.rows[0], job.rows[1], interleaved, chromaWidth * 2);
        else
            std::memcpy(interleaved, job.rows[0], chromaWidth * 2);
        extractChannel(interleaved, shape.blueFirst, blue, chromaWidth);
        extractChannel(interleaved, shape.redFirst, red, chromaWidth);
        return;
    }
    auto const tap
        = tapFor(chromaY, static_cast<double>(frame.height) / job.out.height, chromaSize(frame.height), kDownOne);
    if (shape.chromaStep == 1) {
        job.blendRows(sourceRow(frame, 1, tap.index), sourceRow(frame, 1, tap.next), tap.weight, blue, chromaWidth);
        job.blendRows(sourceRow(frame, 2, tap.index), sourceRow(frame, 2, tap.next), tap.weight, red, chromaWidth);
        return;
    }
    auto* interleaved = job.rows[2];
    job.blendRows(
        sourceRow(frame, 1, tap.index), sourceRow(frame, 1, tap.next), tap.weight, interleaved, chromaWidth * 2);
    extractChannel(interleaved, shape.blueFirst, blue, chromaWidth);
    extractChannel(interleaved, shape.redFirst, red, chromaWidth);
}

[[gnu::always_inline]] inline void convertRows(ConversionJob const& job)
{
    auto const& frame = job.frame;
    auto const& shape = job.shape;
    auto const& out = job.out;
    auto const width = static_cast<std::size_t>(out.width);
    auto const chromaWidth = static_cast<std::size_t>(chromaSize(out.width));
    auto const lumaRatio = static_cast<double>(frame.height) / out.height;
    auto const& correctors = bestYUVCorrectors();
    LumaCorrection const lumaCorrection { job.correction.lumaFromLuma, job.offsets };
    for (int chromaY = 0; chromaY < chromaSize(out.height); ++chromaY) {
        // The block's luma rows blended first: a packed row's chroma is part of them.
        std::uint8_t const* lumaRows[2] = { nullptr, nullptr };
        int lumaRowCount = 0;
        for (int y = chromaY * 2; y < std::min(chromaY * 2 + 2, out.height); ++y) {
            auto const tap = tapFor(y, lumaRatio, frame.height, kDownOne);
            if (shape.packed) {
                auto* luma = job.planarRows[lumaRowCount == 0 ? 0 : 3];
                job.blendAndSplit(sourceRow(frame, 0, tap.index), sourceRow(frame, 0, tap.next), tap.weight, luma,
                    job.rows[lumaRowCount], shape.lumaRowBytes, shape.lumaFirst);
                lumaRows[lumaRowCount] = luma;
            } else {
                job.blendRows(sourceRow(frame, 0, tap.index), sourceRow(frame, 0, tap.next), tap.weight,
                    job.rows[lumaRowCount], shape.lumaRowBytes);
                lumaRows[lumaRowCount] = job.rows[lumaRowCount];
            }
            ++lumaRowCount;
        }
        // Then the chroma, whose correction leaves what it adds to each luma sample under it.
        chromaRows(job, chromaY, lumaRowCount);
        auto* blue = const_cast<std::uint8_t*>(out.planes[1]) + static_cast<std::size_t>(chromaY) * chromaWidth;
        auto* red = const_cast<std::uint8_t*>(out.planes[2]) + static_cast<std::size_t>(chromaY) * chromaWidth;
        scaleRow(job, job.chroma, job.planarRows[1], blue, chromaWidth);
        scaleRow(job, job.chroma, job.planarRows[2], red, chromaWidth);
        if (!job.correction.identity)
            correctors.chroma(job.correction, blue, red, chromaWidth, job.offsets);
        for (int row = 0; row < lumaRowCount; ++row) {
            auto* target
                = const_cast<std::uint8_t*>(out.planes[0]) + static_cast<std::size_t>(chromaY * 2 + row) * width;
            scaleRow(job, job.luma, lumaRows[row], target, width, job.correction.identity ? nullptr : &lumaCorrection);
        }
    }
}

// The row loops built for AVX2 too, taken at run time where the processor has it.
[[gnu::target("avx2")]] void convertRowsAVX2(ConversionJob const& job)
{
    convertRows(job);
}

void convertRowsBest(ConversionJob const& job)
{
    static bool const kHasAVX2 = __builtin_cpu_supports("avx2");
    if (kHasAVX2)
        convertRowsAVX2(job);
    else
        convertRows(job);
}

bool isConvertible(FrameLayout layout)
{
    switch (layout) {
    case FrameLayout::I420:
    case FrameLayout::NV12:
    case FrameLayout::NV21:
    case FrameLayout::YUY2:
    case FrameLayout::UYVY:
    case FrameLayout::P010:
        return true;
    default:
        return false;
    }
}

} // namespace

void I420Planes::resize(int newWidth, int newHeight)
{
    width = newWidth;
    height = newHeight;
    auto const luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    auto const chroma = static_cast<std::size_t>(chromaSize(width)) * static_cast<std::size_t>(chromaSize(height));
    bytes.resize(luma + 2 * chroma);
}

VideoFrame I420Planes::view()
{
    auto const luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    auto const chroma = static_cast<std::size_t>(chromaSize(width)) * static_cast<std::size_t>(chromaSize(height));
    VideoFrame frame;
    frame.layout = FrameLayout::I420;
    frame.width = width;
    frame.height = height;
    frame.fullRange = true;
    frame.planes = { bytes.data(), bytes.data() + luma, bytes.data() + luma + chroma };
    frame.strides = { static_cast<std::size_t>(width), static_cast<std::size_t>(chromaSize(width)),
        static_cast<std::size_t>(chromaSize(width)) };
    return frame;
}

void YUVToJPEGPlanes::prepare(Geometry const& geometry)
{
    if (geometry == m_geometry)
        return;
    m_geometry = geometry;
    auto const ratio = static_cast<double>(geometry.width) / geometry.targetWidth;
    auto const fill = [&](AcrossTaps& taps, int count, int sourceCount) {
        auto const size = static_cast<std::size_t>(count);
        taps.first.resize(size);
        taps.second.resize(size);
        taps.weight.resize(size);
        for (std::size_t x = 0; x < size; ++x) {
            auto const tap = tapFor(static_cast<int>(x), ratio, sourceCount, kAcrossOne);
            taps.first[x] = tap.index;
            taps.second[x] = tap.next;
            taps.weight[x] = static_cast<std::uint8_t>(tap.weight);
        }
        auto const blocks = size / 8;
        taps.blockBase.assign(blocks, -1);
        taps.blockShuffle.assign(blocks * 16, 0);
        taps.blockWeights.assign(blocks * 16, 0);
        for (std::size_t block = 0; block < blocks; ++block) {
            auto const base = taps.first[block * 8];
            if (taps.second[block * 8 + 7] - base > 15)
                continue;
            taps.blockBase[block] = base;
            for (std::size_t lane = 0; lane < 8; ++lane) {
                auto const x = block * 8 + lane;
                taps.blockShuffle[block * 16 + 2 * lane] = static_cast<std::uint8_t>(taps.first[x] - base);
                taps.blockShuffle[block * 16 + 2 * lane + 1] = static_cast<std::uint8_t>(taps.second[x] - base);
                taps.blockWeights[block * 16 + 2 * lane] = static_cast<std::uint8_t>(kAcrossOne - taps.weight[x]);
                taps.blockWeights[block * 16 + 2 * lane + 1] = taps.weight[x];
            }
        }
    };
    fill(m_luma, geometry.targetWidth, geometry.width);
    // Chroma sample k of the target sits at luma 2k + ½: in source chroma samples, the luma ratio applies.
    fill(m_chroma, chromaSize(geometry.targetWidth), chromaSize(geometry.width));
    auto const shape = shapeOf(geometry.layout, geometry.width);
    auto const rowBytes = std::max(shape.lumaRowBytes, static_cast<std::size_t>(chromaSize(geometry.width)) * 4);
    for (auto& row : m_rows)
        row.assign(rowBytes + kRowSlack, 0);
    for (auto& row : m_planarRows)
        row.assign(static_cast<std::size_t>(geometry.width) + kRowSlack, 0);
    m_lumaOffsets.resize(static_cast<std::size_t>(chromaSize(geometry.targetWidth)) * 2);
}

VideoFrame YUVToJPEGPlanes::asEightBit(VideoFrame const& p010)
{
    auto const width = static_cast<std::size_t>(p010.width);
    auto const chromaRowSamples = static_cast<std::size_t>(chromaSize(p010.width)) * 2;
    auto const lumaBytes = width * static_cast<std::size_t>(p010.height);
    m_eightBit.resize(lumaBytes + chromaRowSamples * static_cast<std::size_t>(chromaSize(p010.height)));
    auto const narrow = [](std::uint8_t const* row, std::uint8_t* out, std::size_t samples) {
        for (std::size_t x = 0; x < samples; ++x) {
            // Little-endian 16-bit samples, the value in the top ten bits: the high byte, rounded by the low one.
            auto const value
                = static_cast<std::uint32_t>(row[2 * x]) | (static_cast<std::uint32_t>(row[2 * x + 1]) << 8);
            out[x] = static_cast<std::uint8_t>(std::min<std::uint32_t>((value + 128) >> 8, 255));
        }
    };
    for (int y = 0; y < p010.height; ++y)
        narrow(sourceRow(p010, 0, y), m_eightBit.data() + static_cast<std::size_t>(y) * width, width);
    for (int y = 0; y < chromaSize(p010.height); ++y) {
        narrow(sourceRow(p010, 1, y), m_eightBit.data() + lumaBytes + static_cast<std::size_t>(y) * chromaRowSamples,
            chromaRowSamples);
    }
    VideoFrame nv12 = p010;
    nv12.layout = FrameLayout::NV12;
    nv12.planes = { m_eightBit.data(), m_eightBit.data() + lumaBytes, nullptr };
    nv12.strides = { width, chromaRowSamples, 0 };
    return nv12;
}

bool YUVToJPEGPlanes::convert(VideoFrame const& frame, int targetWidth, int targetHeight, I420Planes& into)
{
    if (!isConvertible(frame.layout) || frame.width <= 0 || frame.height <= 0 || targetWidth <= 0 || targetHeight <= 0
        || targetWidth > frame.width || targetHeight > frame.height || !frame.planes[0])
        return false;
    auto const shape = shapeOf(frame.layout, frame.width);
    if ((frame.layout == FrameLayout::I420 && (!frame.planes[1] || !frame.planes[2]))
        || (!shape.packed && !frame.planes[1]))
        return false;
    VideoFrame const source = frame.layout == FrameLayout::P010 ? asEightBit(frame) : frame;
    prepare({ frame.layout, frame.width, frame.height, targetWidth, targetHeight });
    into.resize(targetWidth, targetHeight);
    static ScaleAcross const kScaleAcross = bestScaleAcross();
    static BlendRows const kBlendRows = bestBlendRows();
    static BlendAndSplit const kBlendAndSplit = bestBlendAndSplit();
    auto const tables = [](AcrossTaps const& taps) {
        return TapTables { taps.first.data(), taps.second.data(), taps.weight.data(), taps.blockBase.data(),
            taps.blockShuffle.data(), taps.blockWeights.data() };
    };
    ConversionJob const job { source, shape, YUVCorrection::toJPEG(frame.matrix, frame.fullRange), into.view(),
        tables(m_luma), tables(m_chroma), { m_rows[0].data(), m_rows[1].data(), m_rows[2].data() },
        { m_planarRows[0].data(), m_planarRows[1].data(), m_planarRows[2].data(), m_planarRows[3].data() },
        m_lumaOffsets.data(), kScaleAcross, kBlendRows, kBlendAndSplit };
    convertRowsBest(job);
    return true;
}

} // namespace bridge
