/*
 * Checks the moving test picture as a pure function of time: first the layout computed from the
 * clock, then single pixels of the drawn image. The layout table gives both tests their times, and
 * the pixel test takes its expected disc colour from the layout, so a layout error shows best in
 * the first test. Helpers convert between the bottom-left coordinates used here and the image's
 * top-down BGRA rows, and compute the gradient independently of the code under test.
 */
#include "video/TestPattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

using namespace bridge;

namespace {

// The shift is the elapsed part of the current 8-second phase, from 0 up to but not including 1.
struct LayoutCase {
    std::string_view name;
    double t;
    int accentIndex;
    std::int64_t discX;
    double shift;
};

// The disc is at 52 plus the whole pixels travelled, t * 115, modulo 820. At 7.13 s that is
// 819.95, giving 52 + 819 = 871. At 7.14 s it is 821.1, which wraps to 1 and gives 53. At 8 s it
// is 920, giving 152.
LayoutCase const kLayoutCases[] = {
    { "Start", 0, 0, 52, 0 },
    { "SecondPhase", 8, 1, 152, 0 },
    { "JustBeforeTheJump", 7.13, 0, 871, 7.13 / 8 },
    { "JustAfterTheJump", 7.14, 0, 53, 7.14 / 8 },
    { "FourthPhaseIsOrangeAgain", 24, 0, 352, 0 },
};

/// The pixel whose centre is (x + 0.5, y + 0.5) in the pattern's bottom-left coordinates, as (red, green, blue).
struct RGB {
    int red;
    int green;
    int blue;
};

RGB pixelAt(CPUTexture const& image, int x, int yFromBottom)
{
    // Row 0 of the image is the top, so y = 0 from the bottom reads row 539. Bytes are stored
    // blue, green, red, and swapped here.
    auto const* bgra = image.pixel(x, TestPattern::kHeight - 1 - yFromBottom);
    return { bgra[2], bgra[1], bgra[0] };
}

// A plain sum from 0 to 765, good enough to tell a light line from the gradient beside it.
int brightness(RGB const& colour)
{
    return colour.red + colour.green + colour.blue;
}

// Expected channels run from 0 to 1 and are scaled to bytes. The tolerance, in byte steps, absorbs
// rounding and blending.
void expectColour(RGB const& actual, TestPattern::Colour const& expected, int tolerance)
{
    EXPECT_NEAR(actual.red, expected.red * 255, tolerance);
    EXPECT_NEAR(actual.green, expected.green * 255, tolerance);
    EXPECT_NEAR(actual.blue, expected.blue * 255, tolerance);
}

/// The gradient's colour at a point: its projection on the axis from (0, 0) to (960, 540).
TestPattern::Colour gradientAt(double x, double y, TestPattern::Colour const& accent)
{
    // Gives 0 at the bottom-left corner and 1 at the top-right one, so the colour runs from the
    // dark start to the accent. At (935.5, 534.5) it is 1186710 / 1213200, about 0.98.
    auto const t = (x * 960 + y * 540) / (960.0 * 960 + 540.0 * 540);
    TestPattern::Colour const start { 0.06, 0.08, 0.09 };
    return { start.red + t * (accent.red - start.red), start.green + t * (accent.green - start.green),
        start.blue + t * (accent.blue - start.blue) };
}

} // namespace

TEST(TestPattern, LayoutFollowsTheClock)
{
    for (auto const& row : kLayoutCases) {
        SCOPED_TRACE(row.name);
        auto const layout = TestPattern::layoutAt(row.t);
        EXPECT_EQ(layout.accentIndex, row.accentIndex);
        EXPECT_EQ(layout.discX, row.discX);
        EXPECT_NEAR(layout.shift, row.shift, 1e-12);
        EXPECT_EQ(layout.accent, TestPattern::kAccentColours[row.accentIndex]);
        // The disc's colour follows the shift: near the end of a phase, at 7.13 s, red is about
        // 0.89 and green has fallen to about 0.65, while blue stays fixed.
        EXPECT_NEAR(layout.disc.red, row.shift, 1e-12);
        EXPECT_NEAR(layout.disc.green, 0.96 - 0.35 * row.shift, 1e-12);
        EXPECT_DOUBLE_EQ(layout.disc.blue, 0.72);
    }
    EXPECT_EQ(TestPattern::layoutAt(16).accentIndex, 2);
    // A time before zero must still give an index inside the colour table.
    EXPECT_EQ(TestPattern::layoutAt(-3).accentIndex, 0);
}

TEST(TestPattern, PixelsAtKnownPoints)
{
    for (auto const& row : kLayoutCases) {
        SCOPED_TRACE(row.name);
        auto const image = TestPattern::image(row.t);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 960);
        EXPECT_EQ(image->height, 540);
        EXPECT_EQ(image->bytesPerRow, 3840u);
        auto const layout = TestPattern::layoutAt(row.t);
        auto const discX = static_cast<int>(row.discX);

        // The disc: inscribed in the 36 × 36 square at (x, 66); its centre is (x + 18, 84).
        expectColour(pixelAt(*image, discX + 18, 84), layout.disc, 2);
        // This pixel's centre lies about 11.5 from the disc's centre, well within the radius of
        // 18.
        expectColour(pixelAt(*image, discX + 8, 90), layout.disc, 2);
        // Just outside the disc (the square's corner) is gradient.
        auto const accent = TestPattern::kAccentColours[row.accentIndex];
        // At the square's corner the distance is about 23.3, beyond the radius. Pixel centres are
        // half a pixel in, hence 1.5 and 67.5.
        expectColour(pixelAt(*image, discX + 1, 67), gradientAt(discX + 1.5, 67.5, accent), 3);

        // The gradient near the top-right corner shows the accent colour of the phase, away from lines.
        expectColour(pixelAt(*image, 935, 534), gradientAt(935.5, 534.5, accent), 3);
        expectColour(pixelAt(*image, 30, 30), gradientAt(30.5, 30.5, accent), 3);

        // Frame (x = 18, width 4) and cross centre: white at alpha 0.9.
        for (auto const& [x, y] : { std::pair { 17, 300 }, std::pair { 479, 269 }, std::pair { 300, 521 } }) {
            auto const white = pixelAt(*image, x, y);
            // White at 0.9 gives at least 229 even over black, so 225 leaves a little room for
            // rounding.
            EXPECT_GE(std::min({ white.red, white.green, white.blue }), 225) << x << ", " << y;
        }

        // Every pixel is opaque.
        bool opaque = true;
        // Alpha is the fourth byte of each pixel. The results are gathered into one flag, so a
        // failure is reported once and not half a million times.
        for (std::size_t offset = 3; offset < image->pixels.size(); offset += 4)
            opaque = opaque && image->pixels[offset] == 255;
        EXPECT_TRUE(opaque);
    }
}

TEST(TestPattern, TheDiscJumpsBackAfterEightHundredTwentyPixels)
{
    auto const before = TestPattern::image(7.13);
    auto const after = TestPattern::image(7.14);
    ASSERT_TRUE(before && after);
    // The middle of the disc's last position before the jump must show plain gradient again.
    auto const atOldPlace = pixelAt(*after, 871 + 18, 84);
    expectColour(atOldPlace, gradientAt(889.5, 84.5, TestPattern::kAccentColours[0]), 3);
    expectColour(pixelAt(*after, 53 + 18, 84), TestPattern::layoutAt(7.14).disc, 2);
    expectColour(pixelAt(*before, 871 + 18, 84), TestPattern::layoutAt(7.13).disc, 2);
}

TEST(TestPattern, TheGridIncludesAllFourEdges)
{
    auto const image = TestPattern::image(0);
    ASSERT_TRUE(image);
    // Edge lines are half inside the surface: lighter than the gradient two pixels further in.
    EXPECT_GT(brightness(pixelAt(*image, 0, 30)), brightness(pixelAt(*image, 2, 30)) + 20);
    // Compares with a pixel two columns further in, where the gradient has hardly changed, so a
    // difference above 20 can only come from the line.
    EXPECT_GT(brightness(pixelAt(*image, 959, 30)), brightness(pixelAt(*image, 957, 30)) + 20);
    EXPECT_GT(brightness(pixelAt(*image, 30, 0)), brightness(pixelAt(*image, 30, 2)) + 20);
    EXPECT_GT(brightness(pixelAt(*image, 30, 539)), brightness(pixelAt(*image, 30, 537)) + 20);
    // An inner line at x = 60 and one at y = 480.
    EXPECT_GT(brightness(pixelAt(*image, 60, 30)), brightness(pixelAt(*image, 63, 30)) + 20);
    EXPECT_GT(brightness(pixelAt(*image, 700, 480)), brightness(pixelAt(*image, 700, 483)) + 20);
}

TEST(TestPattern, SameTimeSamePicture)
{
    auto const first = TestPattern::image(12.5);
    auto const second = TestPattern::image(12.5);
    ASSERT_TRUE(first && second);
    // Compares whole images, so any hidden state or randomness in the drawing would fail here.
    EXPECT_EQ(*first, *second);
    auto const otherAccent = TestPattern::image(16.5);
    ASSERT_TRUE(otherAccent);
    // 12.5 s is in the second accent phase and 16.5 s in the third. Near the top-right corner the
    // gradient is almost pure accent, so the change is clearest there.
    EXPECT_NE(pixelAt(*first, 935, 534).red, pixelAt(*otherAccent, 935, 534).red);
}
