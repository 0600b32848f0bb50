/*
 * Turns a time into a JPEG by encoding one band of the picture and splicing it into a cached
 * encode of the whole. The cache, its accent and the raw band belong together: a new accent
 * rebuilds all three, and later frames redraw part of the band in place. Each frame starts from
 * the band the last one left.
 */
#include "video/TestPatternJPEG.h"

#include "video/JPEGEncoder.h"

#include <algorithm>

namespace bridge {

namespace {

// Widened to whole MCU rows, since the splice replaces nothing smaller.
constexpr int kFirstMovingRow = TestPatternJPEG::kFirstMovingMCURow * TestPatternJPEG::kRowsPerMCURow;
constexpr int kMovingRowCount
    = std::min(TestPatternJPEG::kEndOfMovingMCURows * TestPatternJPEG::kRowsPerMCURow, TestPattern::kHeight)
    - kFirstMovingRow;

} // namespace

TestPatternJPEG::TestPatternJPEG(double quality)
    : m_quality(JPEGEncoder::turboJPEGQuality(quality))
    , m_movingRows(static_cast<std::size_t>(kMovingRowCount) * TestPattern::kBytesPerRow)
{
}

bool TestPatternJPEG::cacheStill(int accentIndex)
{
    auto const still = TestPattern::stillImage(accentIndex);
    if (!still)
        return false;
    auto jpeg = m_encoder.encode(still->pixels.data(), still->width, still->bytesPerRow, still->height, *m_quality,
        RestartJPEGEncoder::Restarts::EveryMCURow);
    if (!jpeg)
        return false;
    auto segmented = segmentAtRestartMarkers(std::move(*jpeg));
    if (!segmented)
        return false;
    // Nothing is stored before this point, so a failed attempt leaves the former still picture,
    // accent and rows matching one another.
    m_still = std::move(*segmented);
    m_stillAccent = accentIndex;
    auto const firstByte = static_cast<std::size_t>(kFirstMovingRow) * TestPattern::kBytesPerRow;
    std::copy_n(
        still->pixels.begin() + static_cast<std::ptrdiff_t>(firstByte), m_movingRows.size(), m_movingRows.begin());
    // The rows hold no disc now, so the next frame has none to erase.
    m_discColumnsDrawn.reset();
    return true;
}

void TestPatternJPEG::prepare(double t)
{
    auto const accentIndex = TestPattern::layoutAt(t).accentIndex;
    if (m_quality && m_stillAccent != accentIndex)
        (void)cacheStill(accentIndex);
}

std::optional<std::vector<std::uint8_t>> TestPatternJPEG::frame(double t)
{
    if (!m_quality)
        return std::nullopt;
    auto const accentIndex = TestPattern::layoutAt(t).accentIndex;
    if (m_stillAccent != accentIndex && !cacheStill(accentIndex))
        return std::nullopt;
    // Outside the disc's columns, now and in the last frame, the moving rows are the still picture's: only those
    // columns are drawn again.
    auto const disc = TestPattern::discColumns(t);
    // The last disc must be erased as well as the new one drawn: spans [100, 140) and [104, 144)
    // give [100, 144).
    auto columns = disc;
    if (m_discColumnsDrawn)
        columns = { std::min(disc.first, m_discColumnsDrawn->first), std::max(disc.end, m_discColumnsDrawn->end) };
    if (!TestPattern::drawRows(
            t, { kFirstMovingRow, kFirstMovingRow + kMovingRowCount }, columns, m_movingRows.data())) {
        m_stillAccent.reset(); // the rows are in no known state now
        return std::nullopt;
    }
    // Recorded before encoding, so it still describes the rows when the encode fails.
    m_discColumnsDrawn = disc;
    auto moving = m_encoder.encode(m_movingRows.data(), TestPattern::kWidth, TestPattern::kBytesPerRow, kMovingRowCount,
        *m_quality, RestartJPEGEncoder::Restarts::EveryMCURow);
    if (!moving)
        return std::nullopt;
    auto const segmented = segmentAtRestartMarkers(std::move(*moving));
    if (!segmented)
        return std::nullopt;
    return spliceIntervals(m_still, static_cast<std::size_t>(kFirstMovingMCURow), *segmented);
}

} // namespace bridge
