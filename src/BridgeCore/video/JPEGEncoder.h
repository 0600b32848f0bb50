#pragma once

#include "CPUTexture.h"
#include "video/ImageScaler.h"
#include "video/TurboJPEGOutput.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace bridge {

/// The size of the JPEG a texture becomes, and whether it had to be scaled down for it.
struct JPEGOutputSize {
    int width = 0;
    int height = 0;
    bool scaled = false;

    friend bool operator==(JPEGOutputSize const&, JPEGOutputSize const&) = default;
};

/// Turns textures and raster images into JPEG files with one TurboJPEG compressor, reused for every
/// frame. Used from one serial queue; not safe for concurrent use.
class JPEGEncoder {
public:
    JPEGEncoder();
    ~JPEGEncoder();
    JPEGEncoder(JPEGEncoder const&) = delete;
    JPEGEncoder& operator=(JPEGEncoder const&) = delete;

    /// The texture upright (its top row stays on top), its longer side limited to maxDimension, transparent areas
    /// laid on black, at the quality given (0…1; 0.64 is TurboJPEG's 64). Nothing on any failure.
    std::optional<std::vector<std::uint8_t>> encode(CPUTexture const& texture, double quality, double maxDimension);

    /// A ready raster image (the test pattern) at its own size; alpha is dropped (premultiplied pixels thereby lie
    /// on black).
    std::optional<std::vector<std::uint8_t>> encode(CPUTexture const& image, double quality);

    /// The size of a scaled texture: scale = maxDimension / L when the longer side L exceeds maxDimension, and the
    /// scaled rectangle rounded outward to whole pixels. Nothing when the arguments cannot give an image.
    static std::optional<JPEGOutputSize> outputSize(int width, int height, double maxDimension);

    /// TurboJPEG's quality (1…100) for a quality in 0…1: 0.64 gives 64.
    static std::optional<int> turboJPEGQuality(double quality);

private:
    std::optional<std::vector<std::uint8_t>> compress(
        std::uint8_t const* pixels, int width, std::size_t bytesPerRow, int height, int quality);

    void* m_compressor = nullptr;
    TurboJPEGOutput m_output;
    ImageScaler m_scaler;
    std::vector<std::uint8_t> m_scaled; // the scaled texture, reused while the size stays
};

} // namespace bridge
