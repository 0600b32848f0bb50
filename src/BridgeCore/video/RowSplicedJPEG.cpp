/*
 * Cuts a JPEG into its restart intervals and rebuilds a frame with a run of them replaced by those
 * of another JPEG, without decoding either. Segmenting first walks the header segments to the scan
 * data, then records each interval as byte offsets that leave out the marker ending it. Splicing
 * relies on those offsets: it copies the frame's head, the replacement's entropy-coded data with
 * freshly numbered markers, and the frame's tail. Both steps return nothing when their input does
 * not fit.
 */
#include "video/RowSplicedJPEG.h"

#include <cstring>

namespace bridge {

namespace {

constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kFirstRestart = 0xD0;
constexpr std::uint8_t kLastRestart = 0xD7;
constexpr std::uint8_t kStuffedZero = 0x00;
constexpr std::uint8_t kTemporary = 0x01;

bool isRestart(std::uint8_t marker)
{
    return marker >= kFirstRestart && marker <= kLastRestart;
}

std::uint8_t restartMarkerAfter(std::size_t interval)
{
    // Restart numbers cycle through eight values: interval 7 is followed by 0xD7, interval 8 by
    // 0xD0 again.
    return static_cast<std::uint8_t>(kFirstRestart + interval % 8);
}

/// Where the entropy-coded data of the first scan begins, or nothing when the markers before it do not add up.
std::optional<std::size_t> entropyDataStart(std::span<std::uint8_t const> bytes)
{
    if (bytes.size() < 4 || bytes[0] != kMarkerPrefix || bytes[1] != kStartOfImage)
        return std::nullopt;
    std::size_t position = 2;
    while (position + 4 <= bytes.size()) {
        if (bytes[position] != kMarkerPrefix)
            return std::nullopt;
        auto const marker = bytes[position + 1];
        if (marker == kEndOfImage || isRestart(marker) || marker == kTemporary || marker == kMarkerPrefix)
            return std::nullopt;
        // The big-endian length counts its own two bytes but not the marker's, hence the extra 2
        // when stepping on: length 16 at position 2 leads to 20.
        auto const length = static_cast<std::size_t>(bytes[position + 2]) << 8 | bytes[position + 3];
        if (length < 2 || position + 2 + length > bytes.size())
            return std::nullopt;
        position += 2 + length;
        if (marker == kStartOfScan)
            return position;
    }
    return std::nullopt;
}

} // namespace

std::optional<RowSegmentedJPEG> segmentAtRestartMarkers(std::vector<std::uint8_t> bytes)
{
    auto const start = entropyDataStart(bytes);
    if (!start)
        return std::nullopt;
    RowSegmentedJPEG file;
    auto const* data = bytes.data();
    auto const size = bytes.size();
    std::size_t begin = *start;
    std::size_t position = begin;
    while (true) {
        auto const* prefix
            = static_cast<std::uint8_t const*>(std::memchr(data + position, kMarkerPrefix, size - position));
        if (!prefix)
            return std::nullopt;
        position = static_cast<std::size_t>(prefix - data);
        if (position + 1 >= size)
            return std::nullopt;
        auto const marker = data[position + 1];
        // A 0xFF data byte is stored as FF 00, so this pair belongs to the interval and does not
        // end it.
        if (marker == kStuffedZero) {
            position += 2;
            continue;
        }
        if (marker == kEndOfImage) {
            // Anything after EOI would be a second image or garbage, neither of which a splice can carry over.
            if (position + 2 != size)
                return std::nullopt;
            file.intervals.push_back({ begin, position });
            break;
        }
        // The list's size is still the index of the interval being closed, so a skipped or
        // repeated restart number fails here. So does any other marker, such as a second scan's
        // header.
        if (!isRestart(marker) || marker != restartMarkerAfter(file.intervals.size()))
            return std::nullopt;
        file.intervals.push_back({ begin, position });
        position += 2;
        begin = position;
    }
    // Moved only now, since the scan reads through a pointer into this buffer; the intervals are
    // offsets and stay valid.
    file.bytes = std::move(bytes);
    return file;
}

std::optional<std::vector<std::uint8_t>> spliceIntervals(
    RowSegmentedJPEG const& frame, std::size_t firstInterval, RowSegmentedJPEG const& replacement)
{
    auto const total = frame.intervals.size();
    auto const count = replacement.intervals.size();
    // Subtracting after the range check on the first interval avoids the overflow that adding the
    // two could cause.
    if (count == 0 || firstInterval >= total || count > total - firstInterval)
        return std::nullopt;

    std::size_t replacementBytes = 0;
    for (auto const& interval : replacement.intervals)
        replacementBytes += interval.end - interval.begin + 2;
    // The head includes the frame's headers, while the replacement's are dropped, so its data must
    // have been coded with matching tables, sampling and width.
    auto const headBytes = frame.intervals[firstInterval].begin;
    auto const afterIndex = firstInterval + count;
    auto const tailBegin = afterIndex < total ? frame.intervals[afterIndex].begin : frame.bytes.size();

    std::vector<std::uint8_t> spliced;
    spliced.reserve(headBytes + replacementBytes + (frame.bytes.size() - tailBegin));
    spliced.insert(spliced.end(), frame.bytes.begin(), frame.bytes.begin() + static_cast<std::ptrdiff_t>(headBytes));
    for (std::size_t index = 0; index < count; ++index) {
        auto const& interval = replacement.intervals[index];
        auto const* source = replacement.bytes.data();
        spliced.insert(spliced.end(), source + interval.begin, source + interval.end);
        auto const placed = firstInterval + index;
        spliced.push_back(kMarkerPrefix);
        // Markers follow the place in the frame, not in the replacement: two intervals put at 3 of
        // 10 end in 0xD3 and 0xD4. The frame's last interval ends in EOI instead, and the tail is
        // then empty.
        spliced.push_back(placed + 1 == total ? kEndOfImage : restartMarkerAfter(placed));
    }
    spliced.insert(spliced.end(), frame.bytes.begin() + static_cast<std::ptrdiff_t>(tailBegin), frame.bytes.end());
    return spliced;
}

} // namespace bridge
