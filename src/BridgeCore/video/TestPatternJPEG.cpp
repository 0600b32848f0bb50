#include "video/TestPatternJPEG.h"

#include "video/JPEGEncoder.h"

#include <algorithm>

namespace bridge {

namespace {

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
    m_still = std::move(*segmented);
    m_stillAccent = accentIndex;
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
    if (!TestPattern::drawRows(t, kFirstMovingRow, kMovingRowCount, m_movingRows.data()))
        return std::nullopt;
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
