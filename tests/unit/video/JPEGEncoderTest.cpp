/*
 * Tests the encoder's size rule, its quality mapping and the JPEG data it produces. Most image
 * tests build a texture in BGRA order, encode it and decode the result again, so that size, colour
 * and orientation are judged on what a viewer would see. Decoded pixels are in RGB order, which is
 * why the channel indices swap between input and expectation. Where exact bytes matter, results
 * are compared directly, either with TurboJPEG's own output or with a second encode.
 */
#include "video/JPEGEncoder.h"

#include "VideoTestSupport.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <string_view>

using namespace bridge;
using bridge::testing::decodeJPEG;

namespace {

struct SizeCase {
    std::string_view name;
    int width;
    int height;
    // The third value is true in the rows whose longer side exceeds kMax, where the image has to
    // shrink.
    JPEGOutputSize expected;
};

constexpr double kMax = 1600;

// Fractions round up: 1601 × 1600 shrinks by 1600 / 1601, which makes the height 1599.0006 and so
// 1600. A side of exactly 1600 is still within the limit.
SizeCase const kSizeCases[] = {
    { "Landscape1920x1080", 1920, 1080, { 1600, 900, true } },
    { "SquareAtTheLimit", 1600, 1600, { 1600, 1600, false } },
    { "OnePixelWider", 1601, 1600, { 1600, 1600, true } },
    { "TallRoundsOutward", 1000, 3000, { 534, 1600, true } },
    { "SmallerThanTheLimit", 960, 540, { 960, 540, false } },
};

} // namespace

TEST(JPEGEncoder, OutputSizeFollowsTheLongerSideRule)
{
    for (auto const& row : kSizeCases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(JPEGEncoder::outputSize(row.width, row.height, kMax), row.expected);
    }
    // A zero side or a zero limit yields no size at all, rather than an empty one.
    EXPECT_FALSE(JPEGEncoder::outputSize(0, 10, kMax));
    EXPECT_FALSE(JPEGEncoder::outputSize(10, 10, 0));
}

TEST(JPEGEncoder, EncodedTexturesHaveTheRuleSize)
{
    JPEGEncoder encoder;
    for (auto const& row : kSizeCases) {
        SCOPED_TRACE(row.name);
        auto const texture = CPUTexture::filled(row.width, row.height, 40, 80, 120, 255);
        auto const jpeg = encoder.encode(texture, 0.64, kMax);
        ASSERT_TRUE(jpeg);
        auto const decoded = decodeJPEG(*jpeg);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, row.expected.width);
        EXPECT_EQ(decoded->height, row.expected.height);
    }
}

TEST(JPEGEncoder, QualityIsTheCallersOnTheTurboJPEGScale)
{
    EXPECT_EQ(JPEGEncoder::turboJPEGQuality(0.64), 64);
    EXPECT_EQ(JPEGEncoder::turboJPEGQuality(1.0), 100);
    // Zero maps to 1 because TurboJPEG's quality scale runs from 1 to 100.
    EXPECT_EQ(JPEGEncoder::turboJPEGQuality(0.0), 1);
    EXPECT_FALSE(JPEGEncoder::turboJPEGQuality(std::numeric_limits<double>::quiet_NaN()));

    // The same bytes as TurboJPEG itself writes at quality 64, 4:2:0, from the same BGRX pixels.
    auto texture = CPUTexture::filled(64, 48, 0, 0, 0, 255);
    // Each channel gets its own gradient, so brightness and colour both vary. The largest values,
    // 252, 235 and 220, fit in a byte without wrapping.
    for (int y = 0; y < texture.height; ++y) {
        for (int x = 0; x < texture.width; ++x) {
            texture.pixel(x, y)[0] = static_cast<std::uint8_t>(x * 4);
            texture.pixel(x, y)[1] = static_cast<std::uint8_t>(y * 5);
            texture.pixel(x, y)[2] = static_cast<std::uint8_t>((x + y) * 2);
        }
    }
    JPEGEncoder encoder;
    auto const jpeg = encoder.encode(texture, 0.64);
    ASSERT_TRUE(jpeg);
    auto* compressor = tjInitCompress();
    // A null buffer with size 0 lets TurboJPEG allocate the output, which then has to be released
    // with tjFree.
    unsigned char* bare = nullptr;
    unsigned long bareSize = 0;
    ASSERT_EQ(
        tjCompress2(compressor, texture.pixels.data(), 64, 256, 48, TJPF_BGRX, &bare, &bareSize, TJSAMP_420, 64, 0), 0);
    // Byte equality pins the encoder's subsampling, flags and pixel format as well as its quality;
    // changing one of them can fail here even if the picture looks the same.
    EXPECT_EQ(*jpeg, std::vector<std::uint8_t>(bare, bare + bareSize));
    tjFree(bare);
    tjDestroy(compressor);

    auto const fine = encoder.encode(texture, 0.95);
    ASSERT_TRUE(fine);
    EXPECT_GT(fine->size(), jpeg->size());
}

TEST(JPEGEncoder, TransparencyBecomesBlack)
{
    JPEGEncoder encoder;
    // The wide case shrinks from 3200 × 120 to 1600 × 60, so the scaled path is covered too.
    for (auto const width : { 320, 3200 }) { // at full size and scaled
        SCOPED_TRACE(width);
        auto const transparent = CPUTexture::filled(width, 120, 0, 0, 0, 0);
        auto const jpeg = encoder.encode(transparent, 0.64, kMax);
        ASSERT_TRUE(jpeg);
        auto const decoded = decodeJPEG(*jpeg);
        ASSERT_TRUE(decoded);
        // The maximum over all channels of all pixels lets a single bright spot fail the test; the
        // limit of 2 leaves room for JPEG rounding.
        int brightest = 0;
        for (auto const value : decoded->rgb)
            brightest = std::max(brightest, static_cast<int>(value));
        EXPECT_LE(brightest, 2);
    }

    // Half-transparent red, premultiplied: red 128 on black.
    auto const halfRed = CPUTexture::filled(64, 64, 0, 0, 128, 128);
    auto const jpeg = encoder.encode(halfRed, 0.9, kMax);
    ASSERT_TRUE(jpeg);
    auto const decoded = decodeJPEG(*jpeg);
    ASSERT_TRUE(decoded);
    auto const* centre = decoded->pixel(32, 32);
    // Red has to stay 128. Multiplying by alpha a second time would give about 64, and blending
    // over white would give 255.
    EXPECT_NEAR(centre[0], 128, 4);
    EXPECT_NEAR(centre[1], 0, 4);
    EXPECT_NEAR(centre[2], 0, 4);
}

TEST(JPEGEncoder, TheTopRowStaysOnTop)
{
    JPEGEncoder encoder;
    // The first size is encoded as it is, the second is scaled to 1600 × 900.
    for (auto const& [width, height] : { std::pair { 320, 180 }, std::pair { 1920, 1080 } }) {
        SCOPED_TRACE(width);
        // Top quarter red, the rest blue.
        auto texture = CPUTexture::filled(width, height, 255, 0, 0, 255);
        for (int y = 0; y < height / 4; ++y) {
            for (int x = 0; x < width; ++x) {
                texture.pixel(x, y)[0] = 0;
                texture.pixel(x, y)[2] = 255;
            }
        }
        auto const jpeg = encoder.encode(texture, 0.8, kMax);
        ASSERT_TRUE(jpeg);
        auto const decoded = decodeJPEG(*jpeg);
        ASSERT_TRUE(decoded);
        // Both samples sit a few rows in from the edge and far from the colour boundary at a
        // quarter of the height, so JPEG blur there cannot reach them.
        auto const* top = decoded->pixel(decoded->width / 2, 2);
        auto const* bottom = decoded->pixel(decoded->width / 2, decoded->height - 3);
        EXPECT_GT(top[0], 200);
        EXPECT_LT(top[2], 60);
        EXPECT_LT(bottom[0], 60);
        EXPECT_GT(bottom[2], 200);
    }
}

TEST(JPEGEncoder, MalformedImagesGiveNothing)
{
    JPEGEncoder encoder;
    CPUTexture empty;
    EXPECT_FALSE(encoder.encode(empty, 0.64, kMax));
    auto shortBuffer = CPUTexture::filled(16, 16, 0, 0, 0, 255);
    // 16 × 16 pixels need 1024 bytes, so 100 cannot cover the stated size. It is tried with and
    // without a size limit.
    shortBuffer.pixels.resize(100);
    EXPECT_FALSE(encoder.encode(shortBuffer, 0.64, kMax));
    EXPECT_FALSE(encoder.encode(shortBuffer, 0.64));
    auto const fine = CPUTexture::filled(16, 16, 0, 0, 0, 255);
    EXPECT_FALSE(encoder.encode(fine, std::numeric_limits<double>::quiet_NaN(), kMax));
    // The same encoder still works after the refusals above.
    EXPECT_TRUE(encoder.encode(fine, 0.64, kMax));
}

TEST(JPEGEncoder, RowPaddingIsHonoured)
{
    auto texture = CPUTexture::filled(32, 32, 0, 0, 0, 255);
    CPUTexture padded;
    padded.width = 32;
    padded.height = 32;
    // Each row takes 192 bytes, 128 of them pixels. Stepping by width × 4 instead would start the
    // second row inside the padding of the first.
    padded.bytesPerRow = 32 * 4 + 64;
    padded.pixels.assign(padded.bytesPerRow * 32, 0xEE); // padding would show as light grey
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            padded.pixel(x, y)[3] = 255;
            padded.pixel(x, y)[0] = padded.pixel(x, y)[1] = padded.pixel(x, y)[2] = 0;
        }
    }
    JPEGEncoder encoder;
    // Both textures show the same opaque black image, so the padding must leave no trace in the
    // encoded bytes.
    EXPECT_EQ(encoder.encode(padded, 0.64, kMax), encoder.encode(texture, 0.64, kMax));
}
