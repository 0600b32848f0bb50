/*
 * Turns captured frames into JPEG files no larger than a size limit. encode picks a path by the
 * frame's layout: YUV frames and common JPEGs travel as planes through scaleAndCompress to
 * compressI420, while four-byte pixels and unusual JPEGs go to the texture encoder. The paths
 * share the TurboJPEG handles and scratch buffers, which are reused from frame to frame, so one
 * instance must not encode two frames at once. A failure at any step gives nullopt and no partial
 * file.
 */
#include "video/FrameJPEGEncoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

namespace bridge {

namespace {

// Sizes too large for the int parameters of TurboJPEG and libyuv become -1 instead of being cut to
// a wrong positive number.
int asInt(std::size_t value)
{
    return value > static_cast<std::size_t>(std::numeric_limits<int>::max()) ? -1 : static_cast<int>(value);
}

// The texture points at the caller's pixels without copying them, so they must stay alive and
// unchanged until the encoder returns. Its byte count covers whole rows, padding included.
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

} // namespace

FrameJPEGEncoder::FrameJPEGEncoder(double quality, double maxDimension)
    : m_quality(quality)
    , m_maxDimension(maxDimension)
    , m_compressor(tjInitCompress())
    , m_decompressor(tjInitDecompress())
{
}

// Either handle may be null when TurboJPEG could not create it. The methods that use the handles
// rely on checks in encode and compressI420.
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
    case FrameLayout::P010:
        jpeg = encodeYUV(frame);
        break;
    case FrameLayout::BGRX:
    case FrameLayout::BGRA:
        jpeg = encodeFourBytes(frame);
        break;
    case FrameLayout::JPEG: {
        int subsampling = 0;
        int colorspace = 0;
        // The size comes from the file's own header and replaces the one in the frame. The
        // decompressor is checked here for encodeJPEG and encodeCMYK, which use it without a check
        // of their own.
        if (!m_decompressor || frame.bytes.empty()
            || tjDecompressHeader3(
                   m_decompressor, frame.bytes.data(), frame.bytes.size(), &width, &height, &subsampling, &colorspace)
                != 0)
            return std::nullopt;
        auto const size = JPEGEncoder::outputSize(width, height, m_maxDimension);
        if (!size)
            return std::nullopt;
        // The pixel limit applies just to files that must be decoded; one within the size limit is
        // passed on below without decoding.
        if (size->scaled && !isDecodable(width, height))
            return std::nullopt;
        if (!size->scaled) {
            // Within the limit the camera's own file is served: no decode, no encode.
            auto bytes = std::make_shared<std::vector<std::uint8_t> const>(frame.bytes.begin(), frame.bytes.end());
            return EncodedFrame { std::move(bytes), width, height, 0 };
        }
        // Ink-based files cannot take the YUV plane path, so the colour space is looked at before
        // the subsampling.
        jpeg = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK ? encodeCMYK(frame.bytes, width, height)
                                                                  : encodeJPEG(frame.bytes, width, height, subsampling);
        break;
    }
    }
    if (!jpeg)
        return std::nullopt;
    return EncodedFrame { std::make_shared<std::vector<std::uint8_t> const>(std::move(*jpeg)), width, height, 0 };
}

std::optional<std::vector<std::uint8_t>> FrameJPEGEncoder::encodeYUV(VideoFrame const& frame)
{
    auto const size = JPEGEncoder::outputSize(frame.width, frame.height, m_maxDimension);
    if (!size || !frame.planes[0])
        return std::nullopt;
    return scaleAndCompress(frame, size->width, size->height);
}

std::optional<std::vector<std::uint8_t>> FrameJPEGEncoder::scaleAndCompress(
    VideoFrame const& frame, int targetWidth, int targetHeight)
{
    auto const sameSize = targetWidth == frame.width && targetHeight == frame.height;
    // All three conditions matter: a video-range or BT.709 frame of the right size still needs its
    // levels or matrix converted.
    if (sameSize && frame.layout == FrameLayout::I420 && frame.fullRange && frame.matrix == YUVMatrix::BT601)
        return compressI420(frame); // already what JPEG keeps
    // Linear sampling reads every source row and column down to half the size; further down, a box filter does.
    if (targetWidth * 2 >= frame.width && targetHeight * 2 >= frame.height) {
        if (!m_planes.convert(frame, targetWidth, targetHeight, m_scaled))
            return std::nullopt;
        return compressI420(m_scaled.view());
    }
    // Converts at full size first, so that the box filter below works on I420 planes already in
    // JPEG's matrix and levels.
    if (!m_planes.convert(frame, frame.width, frame.height, m_converted))
        return std::nullopt;
    auto const converted = m_converted.view();
    // The buffer gets its size before its view is taken, because I420Scale writes through the
    // view's pointers.
    m_scaled.resize(targetWidth, targetHeight);
    auto const scaled = m_scaled.view();
    // VideoFrame holds const pointers; the cast is allowed because the planes written to belong to
    // m_scaled.
    auto const plane = [](VideoFrame const& of, int index) {
        return const_cast<std::uint8_t*>(of.planes[static_cast<std::size_t>(index)]);
    };
    auto const stride
        = [](VideoFrame const& of, int index) { return asInt(of.strides[static_cast<std::size_t>(index)]); };
    if (libyuv::I420Scale(converted.planes[0], stride(converted, 0), converted.planes[1], stride(converted, 1),
            converted.planes[2], stride(converted, 2), converted.width, converted.height, plane(scaled, 0),
            stride(scaled, 0), plane(scaled, 1), stride(scaled, 1), plane(scaled, 2), stride(scaled, 2), targetWidth,
            targetHeight, libyuv::kFilterBox)
        != 0)
        return std::nullopt;
    return compressI420(scaled);
}

// Expects planes already in JPEG's matrix and levels, as nothing is converted here.
std::optional<std::vector<std::uint8_t>> FrameJPEGEncoder::compressI420(VideoFrame const& i420)
{
    auto const quality = JPEGEncoder::turboJPEGQuality(m_quality);
    if (!m_compressor || !quality)
        return std::nullopt;
    // Room for the whole file must be reserved beforehand: TJFLAG_NOREALLOC forbids TurboJPEG to
    // enlarge the buffer while it compresses.
    if (!m_output.reserve(i420.width, i420.height))
        return std::nullopt;
    unsigned char const* planes[3] = { i420.planes[0], i420.planes[1], i420.planes[2] };
    int const strides[3] = { asInt(i420.strides[0]), asInt(i420.strides[1]), asInt(i420.strides[2]) };
    return m_output.compress([&](unsigned char** output, unsigned long* outputSize) {
        return tjCompressFromYUVPlanes(m_compressor, planes, i420.width, strides, i420.height, TJSAMP_420, output,
            outputSize, *quality, TJFLAG_NOREALLOC);
    });
}

// BGRX pixels are handed over in place with their own stride; BGRA goes through a scratch copy, so
// the captured frame is never modified.
std::optional<std::vector<std::uint8_t>> FrameJPEGEncoder::encodeFourBytes(VideoFrame const& frame)
{
    if (frame.width <= 0 || frame.height <= 0 || !frame.planes[0])
        return std::nullopt;
    auto const* pixels = frame.planes[0];
    auto stride = frame.strides[0];
    if (frame.layout == FrameLayout::BGRA) {
        // Straight alpha multiplied in lays the picture on black; the texture path then drops the alpha byte.
        auto const rowBytes = static_cast<std::size_t>(frame.width) * 4;
        // The copy has tightly packed rows, hence the new stride below. White at alpha 128 comes
        // out at about half brightness.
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

bool FrameJPEGEncoder::isDecodable(int width, int height)
{
    // Widened before multiplying, because a header may claim 65500 x 65500, or 4,290,250,000
    // pixels, which overflows an int. The limit is 35,389,440.
    if (static_cast<std::int64_t>(width) * height <= kMaxDecodedJPEGPixels)
        return true;
    // A header can claim any size in a few hundred bytes; decoding it would cost seconds and gigabytes every frame.
    if (!m_saidTooLarge) {
        std::fprintf(stderr, "A JPEG frame of %d x %d pixels was refused: larger than the %lld pixels decoded\n", width,
            height, static_cast<long long>(kMaxDecodedJPEGPixels));
        m_saidTooLarge = true;
    }
    return false;
}

// Decodes to four ink bytes per pixel at a reduced scale, turns them into BGRX in the same buffer,
// and leaves the remaining scaling to the texture encoder.
std::optional<std::vector<std::uint8_t>> FrameJPEGEncoder::encodeCMYK(
    std::span<std::uint8_t const> jpeg, int width, int height)
{
    auto const target = JPEGEncoder::outputSize(width, height, m_maxDimension);
    auto const decoded = target ? jpegDecodeSize(width, height, *target) : std::nullopt;
    if (!decoded)
        return std::nullopt;
    auto const rowBytes = static_cast<std::size_t>(decoded->width) * 4;
    m_decoded.resize(rowBytes * static_cast<std::size_t>(decoded->height));
    if (tjDecompress2(m_decompressor, jpeg.data(), jpeg.size(), m_decoded.data(), decoded->width, asInt(rowBytes),
            decoded->height, TJPF_CMYK, 0)
        != 0)
        return std::nullopt;
    // Such files keep their inks inverted (255 is no ink), as the programs that write them do: each colour is its
    // ink times the black ink, and the four bytes become B, G, R and an unused one in place.
    for (std::size_t offset = 0; offset + 4 <= m_decoded.size(); offset += 4) {
        auto* pixel = m_decoded.data() + offset;
        auto const black = static_cast<unsigned>(pixel[3]);
        auto const ink = [black](std::uint8_t value) {
            // Adding 127 rounds to the nearest value: 255 with black at 128 gives 32767 / 255,
            // which is 128. With black at 0 every colour becomes 0.
            return static_cast<std::uint8_t>((static_cast<unsigned>(value) * black + 127) / 255);
        };
        // All three colours are computed before any is stored, since pixel[0] and pixel[2] swap
        // places and would otherwise be overwritten too early. Yellow gives blue, magenta green
        // and cyan red.
        std::uint8_t const bgr[3] = { ink(pixel[2]), ink(pixel[1]), ink(pixel[0]) };
        pixel[0] = bgr[0];
        pixel[1] = bgr[1];
        pixel[2] = bgr[2];
        pixel[3] = 255;
    }
    return m_textureEncoder.encode(
        borrowedTexture(m_decoded.data(), decoded->width, decoded->height, rowBytes), m_quality, m_maxDimension);
}

// For 4000 x 3000 and a target of 1280 x 960, 3/8 gives 1500 x 1125 and is chosen; 1/4 gives 1000
// x 750 and is too small. Never going below the target means that later steps only shrink the
// picture.
std::optional<JPEGOutputSize> FrameJPEGEncoder::jpegDecodeSize(int width, int height, JPEGOutputSize const& target)
{
    int count = 0;
    auto const* factors = tjGetScalingFactors(&count);
    std::optional<JPEGOutputSize> best;
    // Without a factor list the loop does not run, and the empty result makes the callers give up.
    for (int index = 0; factors && index < count; ++index) {
        auto const scaledWidth = TJSCALED(width, factors[index]);
        auto const scaledHeight = TJSCALED(height, factors[index]);
        if (scaledWidth < target.width || scaledHeight < target.height)
            continue;
        // Both directions were checked above, so comparing widths is enough to find the smallest
        // candidate; the first one wins a tie.
        if (!best || scaledWidth < best->width)
            best = JPEGOutputSize { scaledWidth, scaledHeight, scaledWidth != width };
    }
    return best;
}

// Most of the reduction happens inside the JPEG decoder, which is cheaper than decoding in full
// and scaling afterwards. The caller has already read the header and checked the decompressor and
// the pixel limit.
std::optional<std::vector<std::uint8_t>> FrameJPEGEncoder::encodeJPEG(
    std::span<std::uint8_t const> jpeg, int width, int height, int subsampling)
{
    auto const target = JPEGEncoder::outputSize(width, height, m_maxDimension);
    auto const decoded = target ? jpegDecodeSize(width, height, *target) : std::nullopt;
    if (!decoded)
        return std::nullopt;
    // These three have full chroma planes that are either 4:2:0 already or have a direct libyuv
    // conversion to it.
    if (subsampling == TJSAMP_420 || subsampling == TJSAMP_422 || subsampling == TJSAMP_444) {
        // Decoded as planes at the reduced scale, brought to 4:2:0 and scaled the rest of the way as planes.
        std::size_t offsets[4] = { 0, 0, 0, 0 };
        int strides[3] = { 0, 0, 0 };
        for (int plane = 0; plane < 3; ++plane) {
            // TurboJPEG pads plane sizes to whole chroma samples. At 1500 x 1125 in 4:2:0, luma
            // takes 1500 x 1126 and each chroma plane 750 x 563, so the offsets are 0, 1689000,
            // 2111250 and 2533500.
            strides[plane] = tjPlaneWidth(plane, decoded->width, subsampling);
            auto const rows = tjPlaneHeight(plane, decoded->height, subsampling);
            if (strides[plane] <= 0 || rows <= 0)
                return std::nullopt;
            offsets[plane + 1]
                = offsets[plane] + static_cast<std::size_t>(strides[plane]) * static_cast<std::size_t>(rows);
        }
        // One buffer holds the three planes back to back. The pointers are taken after the resize,
        // which may move the storage.
        m_decoded.resize(offsets[3]);
        unsigned char* planes[3] = { m_decoded.data(), m_decoded.data() + offsets[1], m_decoded.data() + offsets[2] };
        if (tjDecompressToYUVPlanes(
                m_decompressor, jpeg.data(), jpeg.size(), planes, decoded->width, strides, decoded->height, 0)
            != 0)
            return std::nullopt;
        VideoFrame i420;
        i420.layout = FrameLayout::I420;
        // JPEG samples use the full range; without this flag scaleAndCompress could not pass the
        // planes on unconverted.
        i420.fullRange = true;
        i420.width = decoded->width;
        i420.height = decoded->height;
        // 4:2:0 planes are used where they lie in m_decoded, which scaleAndCompress does not
        // touch.
        if (subsampling == TJSAMP_420) {
            i420.planes = { planes[0], planes[1], planes[2] };
            i420.strides = { static_cast<std::size_t>(strides[0]), static_cast<std::size_t>(strides[1]),
                static_cast<std::size_t>(strides[2]) };
        } else {
            m_converted.resize(decoded->width, decoded->height);
            i420 = m_converted.view();
            // Set again because the view has just replaced the whole frame description.
            i420.fullRange = true;
            // 4:2:2 has chroma at half width and full height, so its rows are halved; 4:4:4 is
            // halved in both directions.
            auto const convert = subsampling == TJSAMP_422 ? libyuv::I422ToI420 : libyuv::I444ToI420;
            if (convert(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2],
                    const_cast<std::uint8_t*>(i420.planes[0]), asInt(i420.strides[0]),
                    const_cast<std::uint8_t*>(i420.planes[1]), asInt(i420.strides[1]),
                    const_cast<std::uint8_t*>(i420.planes[2]), asInt(i420.strides[2]), decoded->width, decoded->height)
                != 0)
                return std::nullopt;
        }
        // The decoder's scales are coarse, so the last step is done here, such as 1500 x 1125 down
        // to 1280 x 960.
        return scaleAndCompress(i420, target->width, target->height);
    }
    // Grey and the rarer subsamplings: decoded to BGRX at the reduced scale, then the texture path.
    auto const rowBytes = static_cast<std::size_t>(decoded->width) * 4;
    m_decoded.resize(rowBytes * static_cast<std::size_t>(decoded->height));
    if (tjDecompress2(m_decompressor, jpeg.data(), jpeg.size(), m_decoded.data(), decoded->width, asInt(rowBytes),
            decoded->height, TJPF_BGRX, 0)
        != 0)
        return std::nullopt;
    // The pixels lie in m_decoded, which stays untouched until this call returns.
    return m_textureEncoder.encode(
        borrowedTexture(m_decoded.data(), decoded->width, decoded->height, rowBytes), m_quality, m_maxDimension);
}

} // namespace bridge
