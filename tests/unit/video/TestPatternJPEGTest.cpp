/*
 * Checks that JPEG frames put together from separately encoded MCU rows match the encoding of the
 * whole picture. The tests build up in layers: first the restart encoder against TurboJPEG, then
 * cutting files into intervals at restart markers and splicing them, then the test pattern, whose
 * disc changes only a band of rows. The last tests join these layers through TestPatternJPEG,
 * which keeps state between frames, so the order of the times given to it matters. Pixel
 * comparisons decode both files, and byte comparisons follow where both sides use the same
 * markers.
 */
#include "video/TestPatternJPEG.h"

#include "VideoTestSupport.h"
#include "video/JPEGEncoder.h"
#include "video/RestartJPEGEncoder.h"
#include "video/RowSplicedJPEG.h"
#include "video/TestPattern.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

using namespace bridge;
using bridge::testing::decodeJPEG;

namespace {

// The restart encoder takes quality as an integer and JPEGEncoder as a fraction. Both constants
// must describe the same quality, or the byte comparisons fail.
constexpr int kQuality = 64;
constexpr double kUnitQuality = 0.64;
// Rounds up so that a partial last row counts: 540 pixel rows give (540 + 15) / 16 = 34 MCU rows,
// the last one 12 pixel rows high.
constexpr std::size_t kMCURowsOfThePattern = (TestPattern::kHeight + 15) / 16;
constexpr int kFirstMovingRow = TestPatternJPEG::kFirstMovingMCURow * 16;
// Exclusive end, in pixel rows like the start. Both lie on MCU boundaries, as a row can be
// replaced only as a whole.
constexpr int kEndOfMovingRows = TestPatternJPEG::kEndOfMovingMCURows * 16;

/// Smooth areas, edges and grain, so that every MCU row codes differently.
CPUTexture makeBusyImage(int width, int height, std::uint32_t seed)
{
    auto image = CPUTexture::filled(width, height, 0, 0, 0, 255);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A linear congruential step that wraps at 32 bits, so the same seed gives the same
            // image on each run. Only its top bits are used below, three for blue and two for
            // green.
            seed = seed * 1664525u + 1013904223u;
            auto* pixel = image.pixel(x, y);
            pixel[0] = static_cast<std::uint8_t>((x * 3 + (seed >> 29)) & 0xFF);
            // Tiles of 7 by 5 pixels switch between 200 and 40. Neither size divides 16, so edges
            // fall at different places in neighbouring blocks. The grain adds at most 3, so 203 is
            // the highest value and nothing overflows.
            pixel[1] = static_cast<std::uint8_t>(((x / 7 + y / 5) % 2 ? 200 : 40) + (seed >> 30));
            pixel[2] = static_cast<std::uint8_t>((y * 5) & 0xFF);
        }
    }
    return image;
}

std::optional<std::vector<std::uint8_t>> encodeWhole(
    RestartJPEGEncoder& encoder, CPUTexture const& image, RestartJPEGEncoder::Restarts restarts)
{
    return encoder.encode(image.pixels.data(), image.width, image.bytesPerRow, image.height, kQuality, restarts);
}

/// The MCU rows [firstMCURow, firstMCURow + count) encoded on their own.
RowSegmentedJPEG encodeMCURows(RestartJPEGEncoder& encoder, CPUTexture const& image, int firstMCURow, int count)
{
    auto const firstRow = firstMCURow * 16;
    // The last MCU row may be short: for a 200-row image, MCU row 12 starts at pixel row 192, and
    // the minimum cuts its end from 208 to 200, leaving 8 rows.
    auto const rows = std::min((firstMCURow + count) * 16, image.height) - firstRow;
    auto jpeg = encoder.encode(image.pixel(0, firstRow), image.width, image.bytesPerRow, rows, kQuality,
        RestartJPEGEncoder::Restarts::EveryMCURow);
    // The fatal assertions of GoogleTest need a function returning void, so failures are recorded
    // here and an empty value goes on. Splicing refuses an empty replacement, so the calling test
    // fails as well.
    EXPECT_TRUE(jpeg);
    auto segmented = segmentAtRestartMarkers(jpeg.value_or(std::vector<std::uint8_t> {}));
    EXPECT_TRUE(segmented);
    return segmented.value_or(RowSegmentedJPEG {});
}

void expectSamePixels(std::vector<std::uint8_t> const& actual, std::vector<std::uint8_t> const& expected)
{
    auto const decodedActual = decodeJPEG(actual);
    auto const decodedExpected = decodeJPEG(expected);
    // A fatal failure leaves only this helper, not the test that called it, and keeps the lines
    // below from reading an empty optional.
    ASSERT_TRUE(decodedActual) << "the spliced file does not decode";
    ASSERT_TRUE(decodedExpected);
    EXPECT_EQ(decodedActual->width, decodedExpected->width);
    EXPECT_EQ(decodedActual->height, decodedExpected->height);
    EXPECT_TRUE(decodedActual->rgb == decodedExpected->rgb) << "decoded pixels differ";
}

} // namespace

// Same settings as TurboJPEG's: without restart markers the file is the one `JPEGEncoder` writes today.
TEST(RestartJPEGEncoderTest, WithoutRestartsWritesTurboJPEGsBytes)
{
    struct SizeCase {
        int width;
        int height;
    };
    // The pattern's own size, a size with partial MCUs on both edges (37 x 23 needs 3 x 2),
    // exactly one full MCU, and a single pixel that must be padded to a whole MCU.
    constexpr SizeCase kSizes[] = { { 960, 540 }, { 37, 23 }, { 16, 16 }, { 1, 1 } };
    RestartJPEGEncoder restartEncoder;
    JPEGEncoder turboEncoder;
    // Both encoders are reused for all sizes, so settings left over from a larger image would show
    // up in the bytes of the next one.
    for (auto const& size : kSizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        auto const image = makeBusyImage(size.width, size.height, 7);
        auto const ours = encodeWhole(restartEncoder, image, RestartJPEGEncoder::Restarts::None);
        auto const turbo = turboEncoder.encode(image, kUnitQuality);
        ASSERT_TRUE(ours);
        ASSERT_TRUE(turbo);
        EXPECT_TRUE(*ours == *turbo);
    }
}

// Restart markers only reset the DC predictions and realign bytes: the coefficients, and so the pixels, stay.
TEST(RestartJPEGEncoderTest, RestartEveryMCURowKeepsThePixelsAndCutsOneIntervalPerRow)
{
    RestartJPEGEncoder encoder;
    auto const image = makeBusyImage(200, 100, 11); // 7 MCU rows, the last one 4 pixel rows high
    auto const plain = encodeWhole(encoder, image, RestartJPEGEncoder::Restarts::None);
    auto const restarted = encodeWhole(encoder, image, RestartJPEGEncoder::Restarts::EveryMCURow);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(restarted);
    expectSamePixels(*restarted, *plain);
    auto const segmented = segmentAtRestartMarkers(*restarted);
    ASSERT_TRUE(segmented);
    EXPECT_EQ(segmented->intervals.size(), 7u);
    // Without markers the whole scan is one interval, so segmenting accepts such a file but offers
    // no row boundaries to splice at.
    auto const single = segmentAtRestartMarkers(*plain);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->intervals.size(), 1u);
}

TEST(RestartJPEGEncoderTest, RefusesWhatCannotBeAnImage)
{
    RestartJPEGEncoder encoder;
    auto const image = makeBusyImage(8, 8, 1);
    auto const restarts = RestartJPEGEncoder::Restarts::EveryMCURow;
    // Each call changes one argument of the valid call at the end. Eight BGRA pixels need 32
    // bytes, so a stride of 16 would make rows overlap.
    EXPECT_FALSE(encoder.encode(image.pixels.data(), 0, image.bytesPerRow, 8, kQuality, restarts));
    EXPECT_FALSE(encoder.encode(image.pixels.data(), 8, image.bytesPerRow, 0, kQuality, restarts));
    EXPECT_FALSE(encoder.encode(image.pixels.data(), 8, 16, 8, kQuality, restarts)); // rows shorter than the width
    EXPECT_FALSE(encoder.encode(image.pixels.data(), 8, image.bytesPerRow, 8, 0, restarts));
    EXPECT_FALSE(encoder.encode(nullptr, 8, image.bytesPerRow, 8, kQuality, restarts));
    // The same encoder must still work after the refusals, which also shows that the other
    // arguments were not the cause.
    EXPECT_TRUE(encoder.encode(image.pixels.data(), 8, image.bytesPerRow, 8, kQuality, restarts));
}

// Rows encoded on their own and spliced into another image's file give the file of the combined image, whichever
// rows are replaced: the first, inner ones, or the last with its EOI and its short MCU row.
TEST(RowSplicedJPEGTest, SplicedRowsGiveTheFileOfTheCombinedImage)
{
    struct SpliceCase {
        std::string_view name;
        int firstMCURow;
        int count;
    };
    // Restart markers count modulo 8 from the top of the file. Rows encoded on their own start
    // again at RST0, so at row 6 the splice has to renumber them, or a decoder would see markers
    // out of order. Cases ending at row 13 also have to close the file with an end-of-image marker
    // instead of a restart marker.
    constexpr SpliceCase kCases[] = {
        { "FirstRow", 0, 1 },
        { "InnerRowsAcrossTheMarkerWrap", 6, 4 }, // intervals 6 to 9: RST6, RST7, RST0, RST1 after them
        { "LastRowWithEndOfImage", 12, 1 },
        { "LastThreeRows", 10, 3 },
        { "AllRows", 0, 13 },
    };
    RestartJPEGEncoder encoder;
    // Both images have the same size and quality, so their headers agree and intervals of one can
    // stand in the file of the other.
    auto const first = makeBusyImage(320, 200, 3); // 13 MCU rows, the last 8 pixel rows high
    auto const second = makeBusyImage(320, 200, 5);
    auto const firstFile
        = segmentAtRestartMarkers(*encodeWhole(encoder, first, RestartJPEGEncoder::Restarts::EveryMCURow));
    ASSERT_TRUE(firstFile);
    for (auto const& row : kCases) {
        SCOPED_TRACE(row.name);
        auto combined = first;
        // Builds the expected picture by copying the same pixel rows from the second image. Rows
        // 12 to 13 would end at pixel row 208 of 200, so the end is limited to the buffer's size.
        auto const firstByte = static_cast<std::size_t>(row.firstMCURow) * 16 * first.bytesPerRow;
        auto const endByte = std::min(
            static_cast<std::size_t>(row.firstMCURow + row.count) * 16 * first.bytesPerRow, combined.pixels.size());
        std::memcpy(combined.pixels.data() + firstByte, second.pixels.data() + firstByte, endByte - firstByte);
        auto const expected = encodeWhole(encoder, combined, RestartJPEGEncoder::Restarts::EveryMCURow);
        ASSERT_TRUE(expected);

        auto const spliced = spliceIntervals(*firstFile, static_cast<std::size_t>(row.firstMCURow),
            encodeMCURows(encoder, second, row.firstMCURow, row.count));
        ASSERT_TRUE(spliced);
        expectSamePixels(*spliced, *expected);
        // Stricter than the pixel check: headers, marker numbers and padding bits must match too.
        // The pixel check before it tells whether a failure is visible in the picture.
        EXPECT_TRUE(*spliced == *expected);
    }
}

TEST(RowSplicedJPEGTest, RefusesReplacementsThatDoNotFit)
{
    RestartJPEGEncoder encoder;
    auto const image = makeBusyImage(64, 64, 9); // 4 MCU rows
    auto const file = segmentAtRestartMarkers(*encodeWhole(encoder, image, RestartJPEGEncoder::Restarts::EveryMCURow));
    ASSERT_TRUE(file);
    // Two intervals fit into four rows when they start at 2, covering rows 2 and 3. Starting at 3
    // they would need a row 4, and 4 is already past the end.
    auto const twoRows = encodeMCURows(encoder, image, 0, 2);
    EXPECT_TRUE(spliceIntervals(*file, 2, twoRows));
    EXPECT_FALSE(spliceIntervals(*file, 3, twoRows));
    EXPECT_FALSE(spliceIntervals(*file, 4, twoRows));
    EXPECT_FALSE(spliceIntervals(*file, 0, RowSegmentedJPEG {}));
}

TEST(RowSplicedJPEGTest, SegmentingRefusesFilesItCouldNotSpliceSafely)
{
    RestartJPEGEncoder encoder;
    auto const valid = *encodeWhole(encoder, makeBusyImage(64, 64, 13), RestartJPEGEncoder::Restarts::EveryMCURow);
    ASSERT_TRUE(segmentAtRestartMarkers(valid));
    // The first interval ends where its restart marker begins. That marker is 0xFF followed by
    // 0xD0, so the offset plus one is the byte that tells which marker it is, and the cases below
    // change it.
    auto const firstRestart = segmentAtRestartMarkers(valid)->intervals[0].end;
    ASSERT_EQ(valid[firstRestart + 1], 0xD0);

    struct MalformedCase {
        std::string_view name;
        std::vector<std::uint8_t> bytes;
    };
    // Works on a copy, so each case differs from the valid file by one change and cannot affect
    // the others.
    auto with = [&valid](auto change) {
        auto bytes = valid;
        change(bytes);
        return bytes;
    };
    // The second byte 0xD9 turns the start-of-image marker into an end-of-image marker. Removing
    // two bytes at the end drops the real one. The cut in the scan leaves a lone 0xFF with no
    // marker code after it. 0xD1 is RST1 where RST0 is due, and 0xDA would start another scan.
    MalformedCase const kCases[] = {
        { "Empty", {} },
        { "NoStartOfImage", with([](auto& bytes) { bytes[1] = 0xD9; }) },
        { "CutInTheHeaders", std::vector<std::uint8_t>(valid.begin(), valid.begin() + 30) },
        { "NoEndOfImage", std::vector<std::uint8_t>(valid.begin(), valid.end() - 2) },
        { "CutInTheScan",
            std::vector<std::uint8_t>(valid.begin(), valid.begin() + static_cast<long>(firstRestart) + 1) },
        { "RestartMarkersOutOfOrder", with([&](auto& bytes) { bytes[firstRestart + 1] = 0xD1; }) },
        { "BytesAfterEndOfImage", with([](auto& bytes) { bytes.push_back(0); }) },
        { "SecondScan", with([&](auto& bytes) { bytes[firstRestart + 1] = 0xDA; }) },
    };
    for (auto const& row : kCases) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(segmentAtRestartMarkers(row.bytes));
    }
}

// Everything outside the moving MCU rows, and outside the disc's columns within them, is the still picture of the
// accent, wherever the disc is.
TEST(TestPatternJPEGTest, OnlyTheDiscsRowsAndColumnsDifferFromTheStillPicture)
{
    // Compares whole pixel rows from first up to, but not including, end. Row numbers are turned
    // into byte offsets with the pattern's stride.
    auto const sameRows = [](CPUTexture const& a, CPUTexture const& b, int first, int end) {
        auto const begin = static_cast<long>(static_cast<std::size_t>(first) * TestPattern::kBytesPerRow);
        auto const stop = static_cast<long>(static_cast<std::size_t>(end) * TestPattern::kBytesPerRow);
        return std::equal(a.pixels.begin() + begin, a.pixels.begin() + stop, b.pixels.begin() + begin);
    };
    auto const still = TestPattern::stillImage(0);
    ASSERT_TRUE(still);
    for (int step = 0; step <= 820 / 5; ++step) {
        // The disc moves 115 pixels a second over 820 positions, so 165 steps of 5 cover the full
        // path once, including the jump. Starting at 24 s, three accent periods of 8 s, the last
        // step is at about 31.13 s, before the accent changes at 32 s. The half pixel keeps each
        // time away from the point where the position switches.
        auto const t = 8.0 * 3 + (step * 5 + 0.5) / 115.0; // every 5th disc position, accent orange
        SCOPED_TRACE(t);
        ASSERT_EQ(TestPattern::layoutAt(t).accentIndex, 0);
        auto const picture = TestPattern::image(t);
        ASSERT_TRUE(picture);
        EXPECT_TRUE(sameRows(*picture, *still, 0, kFirstMovingRow));
        EXPECT_TRUE(sameRows(*picture, *still, kEndOfMovingRows, TestPattern::kHeight));
        // Guards the checks around it: if the disc were not drawn at all, they would pass for the
        // wrong reason.
        EXPECT_FALSE(sameRows(*picture, *still, kFirstMovingRow, kEndOfMovingRows)) << "the disc is not there";
        auto const disc = TestPattern::discColumns(t);
        for (int y = kFirstMovingRow; y < kEndOfMovingRows; ++y) {
            // Columns become byte offsets at 4 bytes a pixel. The end column is exclusive, so the
            // right part begins exactly there.
            auto const leftEnd = static_cast<long>(disc.first) * 4;
            auto const rightBegin = static_cast<long>(disc.end) * 4;
            auto const rowBytes = static_cast<long>(TestPattern::kBytesPerRow);
            ASSERT_TRUE(std::equal(picture->pixel(0, y), picture->pixel(0, y) + leftEnd, still->pixel(0, y)))
                << "left of the disc's columns in row " << y;
            ASSERT_TRUE(std::equal(
                picture->pixel(0, y) + rightBegin, picture->pixel(0, y) + rowBytes, still->pixel(0, y) + rightBegin))
                << "right of the disc's columns in row " << y;
        }
    }
}

struct FrameCase {
    std::string_view name;
    double t;
};

// The times cover the places where the picture changes in a special way. At 3.6 s the disc starts
// at 52 + 414 = 466 and its 36 columns cross the line at 480. Between 7.13 and 7.14 s it goes from
// 871 to 53. The large time puts the travelled distance above 94 billion pixels, more than a
// 32-bit integer holds.
FrameCase const kFrameCases[] = {
    { "Start", 0 },
    { "DiscOnTheVerticalCrossLine", 3.6 },
    { "DiscAtTheRightEnd", 7.13 },
    { "DiscJustAfterTheJump", 7.14 },
    { "SecondAccent", 8.5 },
    { "ThirdAccent", 17.25 },
    { "BackToTheFirstAccent", 24.1 },
    { "ReferenceDateNow", 819'300'000.37 },
};

// The pixel identity the spliced frames promise: decoded, they equal a whole-frame encode with the same settings
// (restart markers included) and today's TurboJPEG encode, and they are those very files' bytes.
TEST(TestPatternJPEGTest, FramesDecodeToTheWholeFrameEncodesPixels)
{
    TestPatternJPEG spliced(kUnitQuality);
    RestartJPEGEncoder wholeEncoder;
    JPEGEncoder turboEncoder;
    // One instance through all cases, so that accent changes in both directions re-encode the cached still picture.
    for (auto const& row : kFrameCases) {
        SCOPED_TRACE(row.name);
        auto const picture = TestPattern::image(row.t);
        ASSERT_TRUE(picture);
        auto const frame = spliced.frame(row.t);
        ASSERT_TRUE(frame);
        auto const whole = encodeWhole(wholeEncoder, *picture, RestartJPEGEncoder::Restarts::EveryMCURow);
        auto const today = turboEncoder.encode(*picture, kUnitQuality);
        ASSERT_TRUE(whole);
        ASSERT_TRUE(today);

        expectSamePixels(*frame, *whole);
        // Only pixels are compared with TurboJPEG's file, since it has no restart markers and its
        // bytes differ.
        expectSamePixels(*frame, *today);
        EXPECT_TRUE(*frame == *whole);
        auto const segmented = segmentAtRestartMarkers(*frame);
        ASSERT_TRUE(segmented) << "not one complete scan with ordered restart markers";
        // A single missing or extra interval would shift all rows below it, so the count must be
        // that of the full picture, 34.
        EXPECT_EQ(segmented->intervals.size(), kMCURowsOfThePattern);
        auto const decoded = decodeJPEG(*frame);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, TestPattern::kWidth);
        EXPECT_EQ(decoded->height, TestPattern::kHeight);
    }
}

// Drawn whole or only in some columns over the still picture's rows, the rows are those of the whole picture.
TEST(TestPatternJPEGTest, DrawnRowsAreThoseOfTheWholePicture)
{
    TestPattern::PixelSpan const rows { kFirstMovingRow, kEndOfMovingRows };
    TestPattern::PixelSpan const allColumns { 0, TestPattern::kWidth };
    // The buffer holds just the requested rows: its first byte belongs to the first moving row,
    // not to the top of the picture. The offset below finds the same place in the full image.
    auto const rowBytes = static_cast<std::size_t>(rows.end - rows.first) * TestPattern::kBytesPerRow;
    auto const firstByte = static_cast<long>(static_cast<std::size_t>(rows.first) * TestPattern::kBytesPerRow);
    std::vector<std::uint8_t> drawn(rowBytes);
    for (auto const& row : kFrameCases) {
        SCOPED_TRACE(row.name);
        auto const picture = TestPattern::image(row.t);
        auto const still = TestPattern::stillImage(TestPattern::layoutAt(row.t).accentIndex);
        ASSERT_TRUE(picture);
        ASSERT_TRUE(still);
        auto const expected = picture->pixels.begin() + firstByte;
        ASSERT_TRUE(TestPattern::drawRows(row.t, rows, allColumns, drawn.data()));
        EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), expected));

        // The earlier call left the finished rows in the buffer. Restoring the still rows makes
        // this check depend on the second call drawing the disc itself.
        std::copy_n(still->pixels.begin() + firstByte, rowBytes, drawn.begin());
        ASSERT_TRUE(TestPattern::drawRows(row.t, rows, TestPattern::discColumns(row.t), drawn.data()));
        EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), expected)) << "drawn in the disc's columns only";
    }
    // Each call breaks one bound: row 541 of 540, a negative row, an empty column span, and column
    // 961 of 960.
    EXPECT_FALSE(TestPattern::drawRows(0, { 530, 541 }, allColumns, drawn.data()));
    EXPECT_FALSE(TestPattern::drawRows(0, { -1, 1 }, allColumns, drawn.data()));
    EXPECT_FALSE(TestPattern::drawRows(0, rows, { 10, 10 }, drawn.data()));
    EXPECT_FALSE(TestPattern::drawRows(0, rows, { 950, 961 }, drawn.data()));
}

// Frame after frame at the capture rate, each frame redraws only where the disc is and was: across the disc's jump
// back to the left and an accent change, and while it passes the cross, every frame is still the whole-frame encode.
TEST(TestPatternJPEGTest, ConsecutiveTicksStayTheWholeFrameEncode)
{
    struct Run {
        std::string_view name;
        double start;
        int ticks;
    };
    // At 60 ticks a second the disc moves about 1.9 pixels per tick, so old and new positions
    // overlap except at the jump. The first run passes the jump at tick 4 and the accent change at
    // tick 108.
    constexpr Run kRuns[] = {
        { "JumpBackThenAccentChange", 14.2, 125 }, // the jump at 2 · 820 / 115 ≈ 14.26 s, the accent change at 16 s
        { "AcrossTheVerticalLineOfTheCross", 3.35, 30 }, // the disc's left edge from 437 to 494
    };
    RestartJPEGEncoder wholeEncoder;
    for (auto const& run : kRuns) {
        SCOPED_TRACE(run.name);
        // A fresh instance for each run, so its first frame has no earlier disc to erase. From
        // then on each frame builds on the one before.
        TestPatternJPEG spliced(kUnitQuality);
        for (int tick = 0; tick < run.ticks; ++tick) {
            auto const t = run.start + tick / 60.0;
            SCOPED_TRACE(t);
            auto const picture = TestPattern::image(t);
            auto const frame = spliced.frame(t);
            ASSERT_TRUE(picture);
            ASSERT_TRUE(frame);
            auto const whole = encodeWhole(wholeEncoder, *picture, RestartJPEGEncoder::Restarts::EveryMCURow);
            ASSERT_TRUE(whole);
            // Fatal, so the first wrong tick ends the test instead of repeating the failure for
            // the frames that follow it.
            ASSERT_TRUE(*frame == *whole);
        }
    }
}
