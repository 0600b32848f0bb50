/*
 * Runs ImageScaler over textures whose scaled result can be worked out by hand, then probes single
 * pixels of the output. The shared helper allocates a tightly packed target of four bytes per
 * pixel, scales into it with a new scaler and hands back the pixels with their size. The last test
 * calls the scaler directly, because there a false return is the expected result.
 */
#include "video/ImageScaler.h"

#include "CPUTexture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace bridge;

namespace {

// The result points into the texture's own pixels, so the texture has to outlive it.
PixelRows rowsOf(CPUTexture const& texture)
{
    return { texture.pixels.data(), texture.width, texture.height, texture.bytesPerRow };
}

struct Scaled {
    int width;
    int height;
    std::vector<std::uint8_t> pixels;
    std::uint8_t const* pixel(int x, int y) const
    {
        // Rows have no padding here: in a 534 wide result, pixel (533, 800) starts at byte (800 ×
        // 534 + 533) × 4 = 1710932.
        return pixels.data()
            + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    }
};

Scaled scaled(CPUTexture const& texture, double scale, int width, int height)
{
    Scaled result { width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height) * 4) };
    ImageScaler scaler;
    // EXPECT rather than ASSERT, since ASSERT can only be used in functions returning void.
    EXPECT_TRUE(scaler.scale(rowsOf(texture), scale, result.pixels.data(), width, height));
    return result;
}

} // namespace

TEST(ImageScaler, UniformColourStaysUniformAtEveryScale)
{
    auto const texture = CPUTexture::filled(1920, 1080, 10, 120, 250, 255);
    // Each size is the exact product of 1920 × 1080 and the scale, so no edge pixel is partly
    // covered and exact equality can be asked for.
    for (auto const& [scale, width, height] : { std::tuple { 1600.0 / 1920, 1600, 900 }, std::tuple { 0.5, 960, 540 },
             std::tuple { 0.3, 576, 324 }, std::tuple { 0.1, 192, 108 } }) {
        SCOPED_TRACE(scale);
        auto const result = scaled(texture, scale, width, height);
        for (int y = 0; y < height; y += 7) {
            for (int x = 0; x < width; x += 5) {
                auto const* p = result.pixel(x, y);
                ASSERT_EQ(p[0], 10);
                ASSERT_EQ(p[1], 120);
                ASSERT_EQ(p[2], 250);
                ASSERT_EQ(p[3], 255);
            }
        }
    }
}

TEST(ImageScaler, AveragesWhatItLeavesOut)
{
    // Alternate white and black columns: halved, every pixel is mid grey.
    auto texture = CPUTexture::filled(64, 8, 0, 0, 0, 255);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 64; x += 2)
            texture.pixel(x, y)[0] = texture.pixel(x, y)[1] = texture.pixel(x, y)[2] = 255;
    }
    auto const half = scaled(texture, 0.5, 32, 4);
    EXPECT_NEAR(half.pixel(10, 2)[1], 128, 1);
    // Four columns fall into one pixel, two white and two black, so the mean stays 127.5. Picking
    // single columns would give 0 or 255.
    auto const quarter = scaled(texture, 0.25, 16, 2);
    EXPECT_NEAR(quarter.pixel(8, 1)[1], 128, 1);
}

TEST(ImageScaler, TheOutwardRoundedEdgeIsBlendedWithBlack)
{
    // 1000 × 3000 by 1600 / 3000: 533.33 columns of image in 534 columns of pixels.
    auto const texture = CPUTexture::filled(1000, 3000, 200, 200, 200, 255);
    auto const result = scaled(texture, 1600.0 / 3000, 534, 1600);
    EXPECT_EQ(result.pixel(532, 800)[0], 200);
    // Only a third of column 533 is covered by the image, so about 200 / 3 = 67 is expected, and
    // 255 / 3 = 85 for alpha.
    EXPECT_LT(result.pixel(533, 800)[0], 120);
    EXPECT_LT(result.pixel(533, 800)[3], 120) << "alpha is blended like the colours";
}

TEST(ImageScaler, RowsKeepTheirOrder)
{
    auto texture = CPUTexture::filled(100, 100, 0, 0, 0, 255);
    for (int x = 0; x < 100; ++x)
        texture.pixel(x, 0)[2] = texture.pixel(x, 1)[2] = texture.pixel(x, 2)[2] = 255;
    // Output row 0 draws on source rows 0 and 1, both lit; a vertical flip would move the light to
    // row 49.
    auto const result = scaled(texture, 0.5, 50, 50);
    EXPECT_GT(result.pixel(25, 0)[2], 200);
    EXPECT_EQ(result.pixel(25, 49)[2], 0);
}

TEST(ImageScaler, RefusesWhatCannotBeScaled)
{
    auto const texture = CPUTexture::filled(10, 10, 0, 0, 0, 255);
    // 10 × 10 × 4 = 400 bytes, enough for each size passed below, so the refusals come from the
    // other arguments.
    std::vector<std::uint8_t> target(400);
    ImageScaler scaler;
    EXPECT_FALSE(scaler.scale(rowsOf(texture), 0, target.data(), 10, 10));
    EXPECT_FALSE(scaler.scale(rowsOf(texture), 2, target.data(), 10, 10));
    EXPECT_FALSE(scaler.scale(rowsOf(texture), 0.5, target.data(), 0, 5));
    EXPECT_FALSE(scaler.scale(PixelRows {}, 0.5, target.data(), 5, 5));
}
