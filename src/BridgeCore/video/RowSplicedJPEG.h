#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace bridge {

/// A baseline JPEG file whose entropy-coded data is cut by restart markers into intervals, each one MCU row here,
/// with where each interval's bytes lie in the file. An interval depends on nothing outside itself (the DC
/// predictions restart and it begins on a byte boundary), so intervals of two encodes with the same settings can be
/// exchanged.
struct RowSegmentedJPEG {
    struct Interval {
        std::size_t begin = 0; // first entropy-coded byte
        std::size_t end = 0; // one past the last one: where its RST or EOI marker starts

        friend bool operator==(Interval const&, Interval const&) = default;
    };

    std::vector<std::uint8_t> bytes;
    std::vector<Interval> intervals;
};

/// The file cut at its restart markers: nothing unless it is one scan from SOI to EOI whose markers run
/// RST0, RST1, … RST7, RST0, … as a decoder expects them.
std::optional<RowSegmentedJPEG> segmentAtRestartMarkers(std::vector<std::uint8_t> bytes);

/// The frame with its intervals from `firstInterval` on replaced by all of `replacement`'s, renumbering their
/// restart markers for their new places, so the result is again a complete file. Nothing when the replacement
/// does not fit inside the frame.
std::optional<std::vector<std::uint8_t>> spliceIntervals(
    RowSegmentedJPEG const& frame, std::size_t firstInterval, RowSegmentedJPEG const& replacement);

} // namespace bridge
