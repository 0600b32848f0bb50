// The capture encoder on frames made here from a known RGB picture: every YUV layout, matrix and range it takes, odd
// sizes with rows padded as GStreamer pads them, and the JPEGs it must refuse or decode.
#include "video/FrameJPEGEncoder.h"

#include "VideoTestSupport.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

using namespace bridge;
using bridge::testing::DecodedJPEG;
using bridge::testing::decodeJPEG;

namespace {

// The limits of the colour test hold for this quality. A lower one raises the loss of the JPEG
// itself and can break them although matrix and range are right.
constexpr double kQuality = 0.64;

/// A smooth picture that crosses the colour cube, so that a wrong matrix or range moves every channel: RGB in 0…1
/// at any point of a picture of the given size.
std::array<double, 3> pictureAt(double x, double y, int width, int height)
{
    // The half moves the sample to the pixel's centre: in a row of 320 the first pixel has u =
    // 0.0016 and the last 0.998. Two sizes of the picture therefore agree at matching places,
    // which meanError relies on for scaled JPEGs.
    auto const u = std::clamp((x + 0.5) / width, 0.0, 1.0);
    auto const v = std::clamp((y + 0.5) / height, 0.0, 1.0);
    // Red rises from left to right, green swings between 0.05 and 0.95, and blue falls from 1.0 at
    // the top to 0.2 at the bottom. Each channel runs its own course, so two swapped channels show
    // as well.
    return { u, 0.5 + 0.45 * std::sin(6.0 * v + 2.0 * u), 1.0 - 0.8 * v };
}

// The luma weights of red and blue. Green has no field because the three sum to 1 and toYUV takes
// the rest.
struct MatrixWeights {
    double red;
    double blue;
};

MatrixWeights weightsOf(YUVMatrix matrix)
{
    // There is no default label, so a compiler that checks enum switches can point out a matrix
    // added later. The return after the switch serves values outside the named ones.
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
    return { 0.299, 0.114 };
}

/// The reference conversion: Y, Cb, Cr of one RGB colour as integer samples of `bits` bits.
std::array<int, 3> toYUV(std::array<double, 3> const& rgb, YUVMatrix matrix, bool fullRange, int bits)
{
    auto const weights = weightsOf(matrix);
    // Dividing a colour difference by 2 * (1 - weight) brings it into -0.5…0.5. Pure blue in BT601
    // has luma 0.114, so its blue difference is (1 - 0.114) / (2 * 0.886) = 0.5.
    auto const luma = weights.red * rgb[0] + (1 - weights.red - weights.blue) * rgb[1] + weights.blue * rgb[2];
    auto const blue = (rgb[2] - luma) / (2 * (1 - weights.blue));
    auto const red = (rgb[0] - luma) / (2 * (1 - weights.red));
    // Stretches 8-bit levels to the sample's depth: 1 for 8 bits, 4 for 10. Limited range at 10
    // bits thus puts black at 64 and white at 64 + 876 = 940, while full range runs from 0 to
    // 1023.
    double const scale = (1 << (bits - 8));
    double const black = fullRange ? 0 : 16 * scale;
    double const lumaSpan = fullRange ? (1 << bits) - 1 : 219 * scale;
    double const chromaSpan = fullRange ? (1 << bits) - 1 : 224 * scale;
    // Chroma is signed, so both ranges centre on the same level: a grey gives 128 at 8 bits and
    // 512 at 10.
    double const middle = 128 * scale;
    auto const sample = [&](double value) { return static_cast<int>(std::lround(value)); };
    return { sample(black + lumaSpan * luma), sample(middle + chromaSpan * blue), sample(middle + chromaSpan * red) };
}

struct FrameCase {
    std::string name;
    FrameLayout layout;
    YUVMatrix matrix;
    bool fullRange;
    int width;
    int height;

    // GoogleTest finds this by argument-dependent lookup and prints the name in failures instead
    // of the struct's raw bytes.
    friend void PrintTo(FrameCase const& made, std::ostream* out) { *out << made.name; }
};

/// A frame of the picture in one layout, with padded rows whose padding is bright (never part of the picture).
struct MadeFrame {
    // Owns the samples that frame.planes points into. Moving a MadeFrame keeps the vector's buffer
    // and so the pointers, whereas the planes of a copy would still point into the original.
    std::vector<std::uint8_t> bytes;
    VideoFrame frame;
};

// Strides are multiples of 4, as in GStreamer's default layouts: 333 becomes 336, while 320 stays
// 320.
std::size_t roundUp4(std::size_t value)
{
    return (value + 3) / 4 * 4;
}

MadeFrame makeFrame(FrameCase const& made)
{
    auto const width = made.width;
    auto const height = made.height;
    // Rounded up so that the lone last column or row of an odd size still has chroma: 321 pixels
    // need 161 samples.
    int const chromaWidth = (width + 1) / 2;
    int const chromaHeight = (height + 1) / 2;
    int const bits = made.layout == FrameLayout::P010 ? 10 : 8;
    auto const at
        = [&](double x, double y) { return toYUV(pictureAt(x, y, width, height), made.matrix, made.fullRange, bits); };
    // Chroma of a pair or block: the average of its pixels' chroma (the edge's lone pixels alone).
    auto const chromaOf = [&](int x, int y, int across, int down) {
        // x and y count luma pixels; across and down are 2 by 2 for the planar layouts and 2 by 1
        // for the packed ones. The callers start each block inside the picture, so count is at
        // least 1. With 321 columns, the block at x = 320 averages a single column.
        std::array<double, 2> sum {};
        int count = 0;
        for (int dy = 0; dy < down && y + dy < height; ++dy) {
            for (int dx = 0; dx < across && x + dx < width; ++dx) {
                auto const yuv = at(x + dx, y + dy);
                sum[0] += yuv[1];
                sum[1] += yuv[2];
                ++count;
            }
        }
        return std::array<int, 2> { static_cast<int>(std::lround(sum[0] / count)),
            static_cast<int>(std::lround(sum[1] / count)) };
    };
    MadeFrame result;
    auto& frame = result.frame;
    frame.layout = made.layout;
    frame.width = width;
    frame.height = height;
    frame.matrix = made.matrix;
    frame.fullRange = made.fullRange;
    std::vector<std::size_t> offsets;
    // Appends a plane filled with the bright padding value and returns its offset. A pointer would
    // not do, since the next resize may move the buffer.
    auto const addPlane = [&](std::size_t stride, int rows) {
        offsets.push_back(result.bytes.size());
        result.bytes.resize(result.bytes.size() + stride * static_cast<std::size_t>(rows), 0xF0);
        return offsets.back();
    };
    // x counts samples, not pixels, so interleaved chroma can be addressed too. A two-byte sample
    // keeps its 10 bits at the top of a little-endian word: 941 << 6 is 0xEB40, stored as 0x40,
    // 0xEB.
    auto const put = [&](std::size_t offset, std::size_t stride, int x, int y, int size, int value) {
        auto* sample = result.bytes.data() + offset + static_cast<std::size_t>(y) * stride
            + static_cast<std::size_t>(x) * static_cast<std::size_t>(size);
        sample[0] = static_cast<std::uint8_t>(size == 2 ? (value << 6) & 0xFF : value);
        if (size == 2)
            sample[1] = static_cast<std::uint8_t>((value << 6) >> 8);
    };
    switch (made.layout) {
    case FrameLayout::I420: {
        auto const lumaStride = roundUp4(static_cast<std::size_t>(width));
        auto const chromaStride = roundUp4(static_cast<std::size_t>(chromaWidth));
        // The planes follow each other as Y, U, V, and the strides set below must keep that order.
        // At 333 x 187 the luma rows take 336 bytes and the chroma rows 168 for 167 samples, so
        // both carry padding.
        auto const y = addPlane(lumaStride, height);
        auto const u = addPlane(chromaStride, chromaHeight);
        auto const v = addPlane(chromaStride, chromaHeight);
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x)
                put(y, lumaStride, x, row, 1, at(x, row)[0]);
        for (int row = 0; row < chromaHeight; ++row) {
            for (int x = 0; x < chromaWidth; ++x) {
                auto const chroma = chromaOf(2 * x, 2 * row, 2, 2);
                put(u, chromaStride, x, row, 1, chroma[0]);
                put(v, chromaStride, x, row, 1, chroma[1]);
            }
        }
        frame.strides = { lumaStride, chromaStride, chromaStride };
        break;
    }
    case FrameLayout::NV12:
    case FrameLayout::NV21:
    case FrameLayout::P010: {
        int const size = made.layout == FrameLayout::P010 ? 2 : 1;
        // Strides are in bytes, not samples. A P010 row of 321 pixels has 642 bytes and is padded
        // to 644.
        auto const lumaStride = roundUp4(static_cast<std::size_t>(width * size));
        auto const chromaStride = roundUp4(static_cast<std::size_t>(chromaWidth * 2 * size));
        auto const y = addPlane(lumaStride, height);
        auto const uv = addPlane(chromaStride, chromaHeight);
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x)
                put(y, lumaStride, x, row, size, at(x, row)[0]);
        // NV21 stores Cr before Cb, so Cb moves to the odd places; the other two layouts have Cb
        // at the even ones.
        int const first = made.layout == FrameLayout::NV21 ? 1 : 0;
        for (int row = 0; row < chromaHeight; ++row) {
            for (int x = 0; x < chromaWidth; ++x) {
                auto const chroma = chromaOf(2 * x, 2 * row, 2, 2);
                put(uv, chromaStride, 2 * x + first, row, size, chroma[0]);
                put(uv, chromaStride, 2 * x + 1 - first, row, size, chroma[1]);
            }
        }
        frame.strides = { lumaStride, chromaStride, 0 };
        break;
    }
    case FrameLayout::YUY2:
    case FrameLayout::UYVY: {
        // Two pixels share four bytes, so the stride is a multiple of 4 already and these rows
        // have no padding. An odd width instead leaves one spare luma sample in the last group:
        // 333 pixels take 167 groups, or 668 bytes.
        auto const stride = roundUp4(static_cast<std::size_t>(chromaWidth) * 4);
        auto const plane = addPlane(stride, height);
        bool const yuy2 = made.layout == FrameLayout::YUY2;
        for (int row = 0; row < height; ++row) {
            for (int pair = 0; pair < chromaWidth; ++pair) {
                auto const chroma = chromaOf(2 * pair, row, 2, 1);
                auto const left = at(2 * pair, row)[0];
                // The spare sample beyond an odd right edge repeats the last pixel's luma.
                auto const right = 2 * pair + 1 < width ? at(2 * pair + 1, row)[0] : left;
                std::array<int, 4> const bytes = yuy2 ? std::array<int, 4> { left, chroma[0], right, chroma[1] }
                                                      : std::array<int, 4> { chroma[0], left, chroma[1], right };
                for (int index = 0; index < 4; ++index)
                    put(plane, stride, pair * 4 + index, row, 1, bytes[static_cast<std::size_t>(index)]);
            }
        }
        frame.strides = { stride, 0, 0 };
        break;
    }
    default:
        break;
    }
    // Pointers are taken only now that the last plane has been added and the buffer no longer
    // moves. Planes that a layout lacks keep their default.
    for (std::size_t plane = 0; plane < offsets.size(); ++plane)
        frame.planes[plane] = result.bytes.data() + offsets[plane];
    return result;
}

/// Mean absolute error per channel of a decoded JPEG against the picture, from the column and row given on.
std::array<double, 3> meanError(DecodedJPEG const& decoded, int fromX, int fromY)
{
    // The start must lie inside the picture: past its end count stays 0 and the division has no
    // meaning, and a negative start would read outside the rows.
    std::array<double, 3> sum {};
    int count = 0;
    for (int y = fromY; y < decoded.height; ++y) {
        for (int x = fromX; x < decoded.width; ++x) {
            ++count;
            auto const* pixel = decoded.pixel(x, y);
            // The picture is defined on pixel centres of any size, so a scaled JPEG is compared at its own.
            auto const expected = pictureAt(x, y, decoded.width, decoded.height);
            for (std::size_t channel = 0; channel < 3; ++channel)
                sum[channel] += std::abs(pixel[channel] - expected[channel] * 255.0);
        }
    }
    for (auto& channel : sum)
        channel /= count;
    return sum;
}

class FrameColoursTest : public ::testing::TestWithParam<FrameCase> { };

} // namespace

TEST_P(FrameColoursTest, DecodeToThePictureInEveryChannelUpToTheRightAndBottomEdges)
{
    auto const& made = GetParam();
    auto const source = makeFrame(made);
    FrameJPEGEncoder encoder(kQuality, 1600);
    auto const encoded = encoder.encode(source.frame);
    ASSERT_TRUE(encoded);
    // The encoded frame reports the size of the source, not of its JPEG: a 1920 x 1080 frame says
    // 1920 x 1080 although its JPEG is 1600 x 900.
    EXPECT_EQ(encoded->width, made.width);
    EXPECT_EQ(encoded->height, made.height);
    auto const decoded = decodeJPEG(*encoded->jpeg);
    ASSERT_TRUE(decoded);
    // The size of the JPEG is asked of the encoder's own rule, so the rounding of odd sizes such
    // as 1921 x 1081 is not repeated here.
    auto const limit = JPEGEncoder::outputSize(made.width, made.height, 1600);
    ASSERT_TRUE(limit);
    EXPECT_EQ(decoded->width, limit->width);
    EXPECT_EQ(decoded->height, limit->height);
    // Quality 64 alone leaves about 2 levels on this picture; a wrong matrix or range leaves 5 to 15, padding read
    // as picture rings by tens in the last columns or rows.
    auto const whole = meanError(*decoded, 0, 0);
    // The edges are measured apart because the whole picture dilutes them: 8 of 320 columns are
    // 2.5 %, so an error of 60 levels there would add just 1.5 to the mean of the whole.
    auto const rightEdge = meanError(*decoded, decoded->width - 8, 0);
    auto const bottomEdge = meanError(*decoded, 0, decoded->height - 8);
    for (std::size_t channel = 0; channel < 3; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        EXPECT_LT(whole[channel], 3.0);
        EXPECT_LT(rightEdge[channel], 3.0);
        EXPECT_LT(bottomEdge[channel], 3.0);
    }
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores. The last three cases are wider than 1600 and so are scaled down as well.
INSTANTIATE_TEST_SUITE_P(Frames, FrameColoursTest,
    ::testing::Values(FrameCase { "I420_BT601_Limited", FrameLayout::I420, YUVMatrix::BT601, false, 320, 180 },
        FrameCase { "I420_BT601_Full", FrameLayout::I420, YUVMatrix::BT601, true, 320, 180 },
        FrameCase { "I420_BT709_Limited", FrameLayout::I420, YUVMatrix::BT709, false, 320, 180 },
        FrameCase { "I420_BT709_Full", FrameLayout::I420, YUVMatrix::BT709, true, 320, 180 },
        FrameCase { "NV12_BT2020_Limited", FrameLayout::NV12, YUVMatrix::BT2020, false, 320, 180 },
        FrameCase { "P010_BT2020_Limited", FrameLayout::P010, YUVMatrix::BT2020, false, 320, 180 },
        FrameCase { "P010_BT709_Full_Odd", FrameLayout::P010, YUVMatrix::BT709, true, 321, 181 },
        FrameCase { "NV21_SMPTE240M_Limited", FrameLayout::NV21, YUVMatrix::SMPTE240M, false, 320, 180 },
        FrameCase { "YUY2_SMPTE240M_Limited", FrameLayout::YUY2, YUVMatrix::SMPTE240M, false, 320, 180 },
        FrameCase { "UYVY_BT709_Full_OddWidth", FrameLayout::UYVY, YUVMatrix::BT709, true, 333, 180 },
        FrameCase { "I420_BT709_Limited_Odd", FrameLayout::I420, YUVMatrix::BT709, false, 333, 187 },
        FrameCase { "I420_BT2020_Full_Odd", FrameLayout::I420, YUVMatrix::BT2020, true, 641, 361 },
        FrameCase { "YUY2_BT709_Limited_Card", FrameLayout::YUY2, YUVMatrix::BT709, false, 1920, 1080 },
        FrameCase { "I420_BT601_Limited_OddScaled", FrameLayout::I420, YUVMatrix::BT601, false, 1921, 1081 },
        FrameCase { "NV12_BT709_Limited_UHD", FrameLayout::NV12, YUVMatrix::BT709, false, 3840, 2160 }),
    [](auto const& testCase) { return testCase.param.name; });

namespace {

/// A JPEG of one colour (the pixel format's bytes, repeated) made with TurboJPEG.
std::vector<std::uint8_t> flatJPEG(
    int width, int height, int pixelFormat, std::vector<std::uint8_t> const& pixel, int subsampling, int flags)
{
    std::vector<std::uint8_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * pixel.size());
    for (int index = 0; index < width * height; ++index)
        pixels.insert(pixels.end(), pixel.begin(), pixel.end());
    auto* compressor = tjInitCompress();
    // With a null buffer and size 0 TurboJPEG allocates the output itself, which is why it goes
    // back through tjFree. The pitch of 0 in the call means rows without padding.
    unsigned char* output = nullptr;
    unsigned long size = 0;
    auto const result
        = tjCompress2(compressor, pixels.data(), width, 0, height, pixelFormat, &output, &size, subsampling, 90, flags);
    std::vector<std::uint8_t> jpeg;
    // A failed compression gives an empty vector, which callers can tell from a JPEG.
    if (result == 0)
        jpeg.assign(output, output + size);
    tjFree(output);
    tjDestroy(compressor);
    return jpeg;
}

/// The JPEG with its frame header (SOF0 or SOF2) claiming another size: the data stays that of the small picture.
std::vector<std::uint8_t> claimingSize(std::vector<std::uint8_t> jpeg, int width, int height)
{
    // The first frame header found is patched, and the bound keeps its last byte, at + 8, inside
    // the vector. After the marker come two bytes of length and one of precision, then height
    // before width, high byte first: 65500 is written as 0xFF, 0xDC.
    for (std::size_t at = 0; at + 9 < jpeg.size(); ++at) {
        if (jpeg[at] == 0xFF && (jpeg[at + 1] == 0xC0 || jpeg[at + 1] == 0xC2)) {
            jpeg[at + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[at + 6] = static_cast<std::uint8_t>(height & 0xFF);
            jpeg[at + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[at + 8] = static_cast<std::uint8_t>(width & 0xFF);
            break;
        }
    }
    return jpeg;
}

// Width and height keep their defaults, so the encoder has to take the size from the JPEG's
// header.
VideoFrame jpegFrame(std::vector<std::uint8_t> const& jpeg)
{
    VideoFrame frame;
    frame.layout = FrameLayout::JPEG;
    frame.bytes = jpeg;
    return frame;
}

// The flags go to TurboJPEG and choose the kind of header; width and height are what that header
// then claims.
struct BombCase {
    std::string name;
    int flags;
    int width;
    int height;

    friend void PrintTo(BombCase const& bomb, std::ostream* out) { *out << bomb.name; }
};

class JPEGBombTest : public ::testing::TestWithParam<BombCase> { };

} // namespace

TEST_P(JPEGBombTest, IsRefusedFromItsHeaderAndSaidOnce)
{
    auto const& bomb = GetParam();
    auto const jpeg
        = claimingSize(flatJPEG(16, 16, TJPF_RGB, { 200, 100, 50 }, TJSAMP_420, bomb.flags), bomb.width, bomb.height);
    // Widened before multiplying, because 65500 * 65500 = 4,290,250,000 does not fit a 32-bit int.
    // The check also keeps the cases meaningful should the limit be raised.
    ASSERT_GT(static_cast<std::int64_t>(bomb.width) * bomb.height, FrameJPEGEncoder::kMaxDecodedJPEGPixels);
    FrameJPEGEncoder encoder(kQuality, 1600);
    ::testing::internal::CaptureStderr();
    // Both calls must refuse, yet the exact comparison below leaves room for a single line: the
    // second refusal is silent.
    EXPECT_FALSE(encoder.encode(jpegFrame(jpeg)));
    EXPECT_FALSE(encoder.encode(jpegFrame(jpeg)));
    auto const said = ::testing::internal::GetCapturedStderr();
    auto const size = std::to_string(bomb.width) + " x " + std::to_string(bomb.height);
    EXPECT_EQ(said,
        "A JPEG frame of " + size + " pixels was refused: larger than the "
            + std::to_string(FrameJPEGEncoder::kMaxDecodedJPEGPixels) + " pixels decoded\n");
}

// Progressive files carry SOF2 instead of SOF0, so both headers are covered. 8192 x 4321 is
// 35,397,632 pixels, one row more than 8192 x 4320, and tests close to the limit.
INSTANTIATE_TEST_SUITE_P(Headers, JPEGBombTest,
    ::testing::Values(BombCase { "Baseline", 0, 65500, 65500 },
        BombCase { "Progressive", TJFLAG_PROGRESSIVE, 20000, 20000 }, BombCase { "JustOverEightK", 0, 8192, 4321 }),
    [](auto const& testCase) { return testCase.param.name; });

TEST(FrameJPEGEncoderTest, ALargeCMYKJPEGGivesAFrameInItsColours)
{
    // Inverted inks as such files keep them: (250, 125, 62) under black 204 is RGB (200, 100, 50).
    auto const jpeg = flatJPEG(1920, 1080, TJPF_CMYK, { 250, 125, 62, 204 }, TJSAMP_444, 0);
    // Tells a failure of TurboJPEG to make the input from a failure of the encoder under test.
    ASSERT_FALSE(jpeg.empty());
    FrameJPEGEncoder encoder(kQuality, 1600);
    auto const encoded = encoder.encode(jpegFrame(jpeg));
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->width, 1920);
    auto const decoded = decodeJPEG(*encoded->jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 1600);
    EXPECT_EQ(decoded->height, 900);
    auto const* centre = decoded->pixel(800, 450);
    // Ink times black over 255 gives 200, 100 and 49.6. The margin of 4 leaves room for the loss
    // of two JPEG compressions and the scaling between them.
    EXPECT_NEAR(centre[0], 200, 4);
    EXPECT_NEAR(centre[1], 100, 4);
    EXPECT_NEAR(centre[2], 50, 4);
}
