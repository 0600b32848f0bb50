#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace bridge::testing {

/// A decoded JPEG as RGB bytes, top row first.
struct DecodedJPEG {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    std::uint8_t const* pixel(int x, int y) const
    {
        return rgb.data()
            + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    }
};

std::optional<DecodedJPEG> decodeJPEG(std::vector<std::uint8_t> const& jpeg);

} // namespace bridge::testing
