#include "video/FrameJPEGEncoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

namespace bridge {

namespace {

int chromaSize(int size)
{
    return (size + 1) / 2;
}

int asInt(std::size_t value)
{
    return value > static_cast<std::size_t>(std::numeric_limits<int>::max()) ? -1 : static_cast<int>(value);
}

CPUTexture borrowedTexture(std::uint8_t const* pixels, int width, int height, std::size_t bytesPerRow)
{
    CPUTexture texture;
    texture.width = width;
    texture.height = height;
    texture.bytesPerRow = bytesPerRow;
    texture.borrowedPixels = pixels;
    texture.borrowedBytes = bytesPerRow * static_cast<std::size_t>(height);
    return texture;
}

/// Video keeps luma in 16…235 and chroma in 16…240; JPEG's YCbCr spans 0…255. Planes laid out Y then chroma.
void expandToFullRange(std::uint8_t* planes, std::size_t lumaBytes, std::size_t allBytes)
{
    static auto const kTables = [] {
        std::array<std::array<std::uint8_t, 256>, 2> made {};
        for (int level = 0; level < 256; ++level) {
            auto const luma = std::lround((level - 16) * 255.0 / 219.0);
            auto const chroma = std::lround((level - 128) * 255.0 / 224.0 + 128.0);
            made[0][static_cast<std::size_t>(level)] = static_cast<std::uint8_t>(std::clamp<long>(luma, 0, 255));
            made[1][static_cast<std::size_t>(level)] = static_cast<std::uint8_t>(std::clamp<long>(chroma, 0, 255));
        }
        return made;
    }();
    for (std::size_t index = 0; index < lumaBytes; ++index)
        planes[index] = kTables[0][planes[index]];
    for (std::size_t index = lumaBytes; index < allBytes; ++index)
        planes[index] = kTables[1][planes[index]];
}

/// HD video's BT.709 matrix in video levels to JPEG's BT.601 matrix in full levels, in place on an I420 frame: each
/// 2 x 2 block's chroma gives its four luma samples the same correction. Written as plain loops over whole rows so
/// that the compiler vectorises them.
[[gnu::always_inline]] inline void convertBT709ToJPEGRows(
    VideoFrame const& i420, std::vector<std::int32_t>& lumaOffsets)
{
    // Fixed point with 16 fractional bits; coefficients from the two matrices' RGB round trip.
    constexpr auto kFixed = [](double value) { return static_cast<std::int32_t>(std::lround(value * 65536.0)); };
    constexpr double kLumaScale = 255.0 / 219.0;
    constexpr double kChromaScale = 255.0 / 224.0;
    std::int32_t const lumaFromLuma = kFixed(kLumaScale);
    std::int32_t const lumaFromBlue = kFixed(0.1016 * kChromaScale);
    std::int32_t const lumaFromRed = kFixed(0.1961 * kChromaScale);
    std::int32_t const blueFromBlue = kFixed(0.9899 * kChromaScale);
    std::int32_t const blueFromRed = kFixed(-0.1107 * kChromaScale);
    std::int32_t const redFromRed = kFixed(0.9834 * kChromaScale);
    std::int32_t const redFromBlue = kFixed(-0.0725 * kChromaScale);
    std::int32_t const rounding = 32768 - lumaFromLuma * 16;
    auto const toByte = [](std::int32_t value) { return static_cast<std::uint8_t>(std::clamp(value >> 16, 0, 255)); };
    auto const width = static_cast<std::size_t>(i420.width);
    auto const chromaWidth = static_cast<std::size_t>(chromaSize(i420.width));
    lumaOffsets.resize(chromaWidth * 2);
    auto* lumaPlane = const_cast<std::uint8_t*>(i420.planes[0]);
    auto* bluePlane = const_cast<std::uint8_t*>(i420.planes[1]);
    auto* redPlane = const_cast<std::uint8_t*>(i420.planes[2]);
    for (int chromaY = 0; chromaY < chromaSize(i420.height); ++chromaY) {
        auto* blueRow = bluePlane + static_cast<std::size_t>(chromaY) * i420.strides[1];
        auto* redRow = redPlane + static_cast<std::size_t>(chromaY) * i420.strides[2];
        for (std::size_t x = 0; x < chromaWidth; ++x) {
            auto const blue = static_cast<std::int32_t>(blueRow[x]) - 128;
            auto const red = static_cast<std::int32_t>(redRow[x]) - 128;
            auto const offset = lumaFromBlue * blue + lumaFromRed * red + rounding;
            lumaOffsets[2 * x] = offset;
            lumaOffsets[2 * x + 1] = offset;
            blueRow[x] = toByte(blueFromBlue * blue + blueFromRed * red + (128 << 16) + 32768);
            redRow[x] = toByte(redFromRed * red + redFromBlue * blue + (128 << 16) + 32768);
        }
        for (int row = chromaY * 2; row < std::min(chromaY * 2 + 2, i420.height); ++row) {
            auto* luma = lumaPlane + static_cast<std::size_t>(row) * i420.strides[0];
            auto const* offsets = lumaOffsets.data();
            for (std::size_t x = 0; x < width; ++x) {
                auto value = (lumaFromLuma * static_cast<std::int32_t>(luma[x]) + offsets[x]) >> 16;
                value = value < 0 ? 0 : value;
                luma[x] = static_cast<std::uint8_t>(value > 255 ? 255 : value);
            }
        }
    }
}

// The same loops built for AVX2 too, taken at run time where the processor has it (twice the lanes of SSE2).
[[gnu::target("avx2")]] void convertBT709ToJPEGAVX2(VideoFrame const& i420, std::vector<std::int32_t>& lumaOffsets)
{
    convertBT709ToJPEGRows(i420, lumaOffsets);
}

void convertBT709ToJPEG(VideoFrame const& i420, std::vector<std::int32_t>& lumaOffsets)
{
    static bool const kHasAVX2 = __builtin_cpu_supports("avx2");
    if (kHasAVX2)
        convertBT709ToJPEGAVX2(i420, lumaOffsets);
    else
        convertBT709ToJPEGRows(i420, lumaOffsets);
}

} // namespace

void FrameJPEGEncoder::I420Buffer::resize(int newWidth, int newHeight)
{
    width = newWidth;
    height = newHeight;
    auto const luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    auto const chroma = static_cast<std::size_t>(chromaSize(width)) * static_cast<std::size_t>(chromaSize(height));
    bytes.resize(luma + 2 * chroma);
}

VideoFrame FrameJPEGEncoder::I420Buffer::view()
{
    auto const luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    auto const chroma = static_cast<std::size_t>(chromaSize(width)) * static_cast<std::size_t>(chromaSize(height));
    VideoFrame frame;
    frame.layout = FrameLayout::I420;
    frame.width = width;
    frame.height = height;
    frame.planes = { bytes.data(), bytes.data() + luma, bytes.data() + luma + chroma };
    frame.strides = { static_cast<std::size_t>(width), static_cast<std::size_t>(chromaSize(width)),
        static_cast<std::size_t>(chromaSize(width)) };
    return frame;
}

FrameJPEGEncoder::FrameJPEGEncoder(double quality, double maxDimension)
    : m_quality(quality)
    , m_maxDimension(maxDimension)
    , m_compressor(tjInitCompress())
    , m_decompressor(tjInitDecompress())
{
}

FrameJPEGEncoder::~FrameJPEGEncoder()
{
    if (m_compressor)
        tjDestroy(m_compressor);
    if (m_decompressor)
        tjDestroy(m_decompressor);
}

std::optional<EncodedFrame> FrameJPEGEncoder::encode(VideoFrame const& frame)
{
    std::optional<std::vector<std::uint8_t>> jpeg;
    int width = frame.width;
    int height = frame.height;
    switch (frame.layout) {
    case FrameLayout::I420:
    case FrameLayout::NV12:
    case FrameLayout::NV21:
    case FrameLayout::YUY2:
    case FrameLayout::UYVY:
        jpeg = encodeYUV(frame);
        break;
    case FrameLayout::P010:
        return std::nullopt; // not yet converted
    case FrameLayout::BGRX:
    case FrameLayout::BGRA:
        jpeg = encodeFourBytes(frame);
        break;
    case FrameLayout::JPEG: {
        int subsampling = 0;
        int colorspace = 0;
        if (!m_decompressor || frame.bytes.empty()
            || tjDecompressHeader3(
                   m_decompressor, frame.bytes.data(), frame.bytes.size(), &width, &height, &subsampling, &colorspace)
                != 0)
            return std::nullopt;
        auto const size = JPEGEncoder::outputSize(width, height, m_maxDimension);
        if (!size)
            return std::nullopt;
        if (!size->scaled) {
            // Within the limit the camera's own file is served: no decode, no encode.
            auto bytes = std::make_shared<std::vector<std::uint8_t> const>(frame.bytes.begin(), frame.bytes.end());
            return EncodedFrame { std::move(bytes), width, height, 0 };
        }
        jpeg = encodeJPEG(frame.bytes, width, height, subsampling);
        break;
    }
    }
    if (!jpeg)
        return std::nullopt;
    return EncodedFrame { std::make_shared<std::vector<std::uint8_t> const>(std::move(*jpeg)), width, height, 0 };
}

std::optional<std::vector<std::uint8_t>> FrameJPEGEncoder::encodeYUV(VideoFrame const& frame)
{
    if (frame.width <= 0 || frame.height <= 0)
        return std::nullopt;
    auto const strideOf = [&](int plane) { return asInt(frame.strides[static_cast<std::size_t>(plane)]); };
    VideoFrame i420 = frame;
    i420.layout = FrameLayout::I420;
    if (frame.layout != FrameLayout::I420) {
        m_converted.resize(frame.width, frame.height);
        i420 = m_converted.view();
        i420.fullRange = frame.fullRange;
        i420.matrix = frame.matrix;
        auto* y = const_cast<std::uint8_t*>(i420.planes[0]);
        auto* u = const_cast<std::uint8_t*>(i420.planes[1]);
        auto* v = const_cast<std::uint8_t*>(i420.planes[2]);
        auto const sy = asInt(i420.strides[0]);
        auto const suv = asInt(i420.strides[1]);
        int result = -1;
        switch (frame.layout) {
        case FrameLayout::NV12:
            result = libyuv::NV12ToI420(frame.planes[0], strideOf(0), frame.planes[1], strideOf(1), y, sy, u, suv, v,
                suv, frame.width, frame.height);
            break;
        case FrameLayout::NV21:
            result = libyuv::NV21ToI420(frame.planes[0], strideOf(0), frame.planes[1], strideOf(1), y, sy, u, suv, v,
                suv, frame.width, frame.height);
            break;
        case FrameLayout::YUY2:
            result = libyuv::YUY2ToI420(frame.planes[0], strideOf(0), y, sy, u, suv, v, suv, frame.width, frame.height);
            break;
        case FrameLayout::UYVY:
            result = libyuv::UYVYToI420(frame.planes[0], strideOf(0), y, sy, u, suv, v, suv, frame.width, frame.height);
            break;
        default:
            break;
        }
        if (result != 0)
            return std::nullopt;
    }
    auto const size = JPEGEncoder::outputSize(i420.width, i420.height, m_maxDimension);
    if (!size)
        return std::nullopt;
    return scaleAndCompress(i420, size->width, size->height);
}

std::optional<std::vector<std::uint8_t>> FrameJPEGEncoder::scaleAndCompress(
    VideoFrame const& i420, int targetWidth, int targetHeight)
{
    auto const sameSize = targetWidth == i420.width && targetHeight == i420.height;
    if (sameSize && i420.fullRange && i420.matrix != YUVMatrix::BT709)
        return compressI420(i420);
    m_scaled.resize(targetWidth, targetHeight);
    auto scaled = m_scaled.view();
    auto* y = const_cast<std::uint8_t*>(scaled.planes[0]);
    auto* u = const_cast<std::uint8_t*>(scaled.planes[1]);
    auto* v = const_cast<std::uint8_t*>(scaled.planes[2]);
    auto const result = sameSize
        ? libyuv::I420Copy(i420.planes[0], asInt(i420.strides[0]), i420.planes[1], asInt(i420.strides[1]),
            i420.planes[2], asInt(i420.strides[2]), y, asInt(scaled.strides[0]), u, asInt(scaled.strides[1]), v,
            asInt(scaled.strides[2]), targetWidth, targetHeight)
        : libyuv::I420Scale(i420.planes[0], asInt(i420.strides[0]), i420.planes[1], asInt(i420.strides[1]),
            i420.planes[2], asInt(i420.strides[2]), i420.width, i420.height, y, asInt(scaled.strides[0]), u,
            asInt(scaled.strides[1]), v, asInt(scaled.strides[2]), targetWidth, targetHeight, libyuv::kFilterBilinear);
    if (result != 0)
        return std::nullopt;
    if (!i420.fullRange && i420.matrix == YUVMatrix::BT709)
        convertBT709ToJPEG(scaled, m_lumaOffsets);
    else if (!i420.fullRange)
        expandToFullRange(m_scaled.bytes.data(),
            static_cast<std::size_t>(targetWidth) * static_cast<std::size_t>(targetHeight), m_scaled.bytes.size());
    return compressI420(scaled);
}

std::optional<std::vector<std::uint8_t>> FrameJPEGEncoder::compressI420(VideoFrame const& i420)
{
    auto const quality = JPEGEncoder::turboJPEGQuality(m_quality);
    if (!m_compressor || !quality)
        return std::nullopt;
    if (!m_output.reserve(i420.width, i420.height))
        return std::nullopt;
    unsigned char const* planes[3] = { i420.planes[0], i420.planes[1], i420.planes[2] };
    int const strides[3] = { asInt(i420.strides[0]), asInt(i420.strides[1]), asInt(i420.strides[2]) };
    return m_output.compress([&](unsigned char** output, unsigned long* outputSize) {
        return tjCompressFromYUVPlanes(m_compressor, planes, i420.width, strides, i420.height, TJSAMP_420, output,
            outputSize, *quality, TJFLAG_NOREALLOC);
    });
}

std::optional<std::vector<std::uint8_t>> FrameJPEGEncoder::encodeFourBytes(VideoFrame const& frame)
{
    if (frame.width <= 0 || frame.height <= 0 || !frame.planes[0])
        return std::nullopt;
    auto const* pixels = frame.planes[0];
    auto stride = frame.strides[0];
    if (frame.layout == FrameLayout::BGRA) {
        // Straight alpha multiplied in lays the picture on black; the texture path then drops the alpha byte.
        auto const rowBytes = static_cast<std::size_t>(frame.width) * 4;
        m_premultiplied.resize(rowBytes * static_cast<std::size_t>(frame.height));
        if (libyuv::ARGBAttenuate(
                pixels, asInt(stride), m_premultiplied.data(), asInt(rowBytes), frame.width, frame.height)
            != 0)
            return std::nullopt;
        pixels = m_premultiplied.data();
        stride = rowBytes;
    }
    return m_textureEncoder.encode(
        borrowedTexture(pixels, frame.width, frame.height, stride), m_quality, m_maxDimension);
}

std::optional<JPEGOutputSize> FrameJPEGEncoder::jpegDecodeSize(int width, int height, JPEGOutputSize const& target)
{
    int count = 0;
    auto const* factors = tjGetScalingFactors(&count);
    std::optional<JPEGOutputSize> best;
    for (int index = 0; factors && index < count; ++index) {
        auto const scaledWidth = TJSCALED(width, factors[index]);
        auto const scaledHeight = TJSCALED(height, factors[index]);
        if (scaledWidth < target.width || scaledHeight < target.height)
            continue;
        if (!best || scaledWidth < best->width)
            best = JPEGOutputSize { scaledWidth, scaledHeight, scaledWidth != width };
    }
    return best;
}

std::optional<std::vector<std::uint8_t>> FrameJPEGEncoder::encodeJPEG(
    std::span<std::uint8_t const> jpeg, int width, int height, int subsampling)
{
    auto const target = JPEGEncoder::outputSize(width, height, m_maxDimension);
    auto const decoded = target ? jpegDecodeSize(width, height, *target) : std::nullopt;
    if (!decoded)
        return std::nullopt;
    if (subsampling == TJSAMP_420 || subsampling == TJSAMP_422 || subsampling == TJSAMP_444) {
        // Decoded as planes at the reduced scale, brought to 4:2:0 and scaled the rest of the way as planes.
        std::size_t offsets[4] = { 0, 0, 0, 0 };
        int strides[3] = { 0, 0, 0 };
        for (int plane = 0; plane < 3; ++plane) {
            strides[plane] = tjPlaneWidth(plane, decoded->width, subsampling);
            auto const rows = tjPlaneHeight(plane, decoded->height, subsampling);
            if (strides[plane] <= 0 || rows <= 0)
                return std::nullopt;
            offsets[plane + 1]
                = offsets[plane] + static_cast<std::size_t>(strides[plane]) * static_cast<std::size_t>(rows);
        }
        m_decoded.resize(offsets[3]);
        unsigned char* planes[3] = { m_decoded.data(), m_decoded.data() + offsets[1], m_decoded.data() + offsets[2] };
        if (tjDecompressToYUVPlanes(
                m_decompressor, jpeg.data(), jpeg.size(), planes, decoded->width, strides, decoded->height, 0)
            != 0)
            return std::nullopt;
        VideoFrame i420;
        i420.layout = FrameLayout::I420;
        i420.fullRange = true;
        i420.width = decoded->width;
        i420.height = decoded->height;
        if (subsampling == TJSAMP_420) {
            i420.planes = { planes[0], planes[1], planes[2] };
            i420.strides = { static_cast<std::size_t>(strides[0]), static_cast<std::size_t>(strides[1]),
                static_cast<std::size_t>(strides[2]) };
        } else {
            m_converted.resize(decoded->width, decoded->height);
            i420 = m_converted.view();
            i420.fullRange = true;
            auto const convert = subsampling == TJSAMP_422 ? libyuv::I422ToI420 : libyuv::I444ToI420;
            if (convert(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2],
                    const_cast<std::uint8_t*>(i420.planes[0]), asInt(i420.strides[0]),
                    const_cast<std::uint8_t*>(i420.planes[1]), asInt(i420.strides[1]),
                    const_cast<std::uint8_t*>(i420.planes[2]), asInt(i420.strides[2]), decoded->width, decoded->height)
                != 0)
                return std::nullopt;
        }
        return scaleAndCompress(i420, target->width, target->height);
    }
    // Grey and the rarer subsamplings: decoded to BGRX at the reduced scale, then the texture path.
    auto const rowBytes = static_cast<std::size_t>(decoded->width) * 4;
    m_decoded.resize(rowBytes * static_cast<std::size_t>(decoded->height));
    if (tjDecompress2(m_decompressor, jpeg.data(), jpeg.size(), m_decoded.data(), decoded->width, asInt(rowBytes),
            decoded->height, TJPF_BGRX, 0)
        != 0)
        return std::nullopt;
    return m_textureEncoder.encode(
        borrowedTexture(m_decoded.data(), decoded->width, decoded->height, rowBytes), m_quality, m_maxDimension);
}

} // namespace bridge
