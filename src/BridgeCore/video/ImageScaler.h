#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bridge {

/// Pixels of 4 bytes each (BGRA or BGRX), rows `bytesPerRow` apart, top row first.
struct PixelRows {
    std::uint8_t const* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
};

/// Scales an image down uniformly by `scale` (0 < scale ≤ 1) into `target` (targetWidth × targetHeight, tightly
/// packed), as an affine scale with linear sampling does: the pixel centre (x + ½, y + ½) of the target samples the
/// source at ((x + ½) / scale − ½, (y + ½) / scale − ½); outside the source the samples are transparent black, so
/// a target pixel that lies partly beyond the scaled image (the outward-rounded edge) is blended with black.
/// Below one half the source is first halved with 2 × 2 box averages, so that no source pixel is skipped.
/// Works on all four channels alike; premultiplied alpha stays premultiplied.
class ImageScaler {
public:
    /// False when the sizes do not fit the scale or are not positive.
    bool scale(PixelRows const& original, double scale, std::uint8_t* target, int targetWidth, int targetHeight);

private:
    std::vector<std::uint8_t> m_halved[2];
    std::vector<std::uint16_t> m_row; // one vertically blended source row, 16 bits per channel, transparent ends
    std::vector<std::int32_t> m_columnIndex;
    std::vector<std::uint16_t> m_columnWeights; // per target column: 4 lanes for the pixel, 4 for its neighbour
};

} // namespace bridge
