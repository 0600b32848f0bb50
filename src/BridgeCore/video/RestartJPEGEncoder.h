#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace bridge {

/// JPEG files from 8-bit BGRX rows through libjpeg's own API, which, unlike TurboJPEG's, can put a restart marker
/// after every MCU row. The other settings are those TurboJPEG uses for the frames of `JPEGEncoder` (4:2:0, the fast
/// integer DCT below quality 96, the standard Huffman tables, a JFIF header), so without restart markers the bytes
/// equal TurboJPEG's. One compressor, reused for every frame; used from one thread at a time.
class RestartJPEGEncoder {
public:
    /// Pixel rows per MCU row at 4:2:0.
    static constexpr int kRowsPerMCURow = 16;

    enum class Restarts { None, EveryMCURow };

    RestartJPEGEncoder();
    ~RestartJPEGEncoder();
    RestartJPEGEncoder(RestartJPEGEncoder const&) = delete;
    RestartJPEGEncoder& operator=(RestartJPEGEncoder const&) = delete;

    /// The rows as a complete JPEG file at TurboJPEG's quality (1…100), or nothing on any failure.
    std::optional<std::vector<std::uint8_t>> encode(
        std::uint8_t const* pixels, int width, std::size_t bytesPerRow, int height, int quality, Restarts restarts);

private:
    struct Codec;
    bool compress(int width, int height, int quality, Restarts restarts);
    void configure(int quality, Restarts restarts);

    std::unique_ptr<Codec> m_codec;
};

} // namespace bridge
