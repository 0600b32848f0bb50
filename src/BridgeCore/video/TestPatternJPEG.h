#pragma once

#include "video/RestartJPEGEncoder.h"
#include "video/RowSplicedJPEG.h"
#include "video/TestPattern.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace bridge {

/// JPEG frames of the test pattern for a fraction of a whole-frame encode. Between two accent changes only the rows
/// the disc crosses differ, so the still picture of the accent is encoded once with a restart marker after every
/// MCU row, and each frame encodes just the MCU rows the disc can touch and splices them in. A decoder sees the
/// pixels of a whole-frame encode of `TestPattern::image(t)` with the same settings. Used from one thread at a time.
class TestPatternJPEG {
public:
    static constexpr int kRowsPerMCURow = RestartJPEGEncoder::kRowsPerMCURow;
    /// The MCU rows encoded for every frame: [kFirstMovingMCURow, kEndOfMovingMCURows).
    static constexpr int kFirstMovingMCURow = TestPattern::kFirstMovingRow / kRowsPerMCURow;
    static constexpr int kEndOfMovingMCURows = (TestPattern::kEndOfMovingRows + kRowsPerMCURow - 1) / kRowsPerMCURow;

    /// quality in 0…1, as for `JPEGEncoder`.
    explicit TestPatternJPEG(double quality);

    /// The complete JPEG file of the picture at t, or nothing when drawing or encoding fails.
    std::optional<std::vector<std::uint8_t>> frame(double t);

    /// Draws and encodes the still picture of t's accent ahead of the first frame, which then costs what every frame
    /// costs. The first still picture of a process takes longer than a capture tick (its gradient above all).
    void prepare(double t);

private:
    bool cacheStill(int accentIndex);

    RestartJPEGEncoder m_encoder;
    std::optional<int> m_quality;
    std::optional<int> m_stillAccent;
    RowSegmentedJPEG m_still;
    std::vector<std::uint8_t> m_movingRows; // those of the last frame, or of the still picture after it changed
    std::optional<TestPattern::PixelSpan> m_discColumnsDrawn; // where m_movingRows differ from the still picture
};

} // namespace bridge
