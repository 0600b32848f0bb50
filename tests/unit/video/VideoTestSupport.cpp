/*
 * Decodes JPEG files to RGB with TurboJPEG, so that tests can compare pixels. The header is read
 * first because its size determines the output buffer.
 */
#include "VideoTestSupport.h"

#include <turbojpeg.h>

namespace bridge::testing {

std::optional<DecodedJPEG> decodeJPEG(std::vector<std::uint8_t> const& jpeg)
{
    auto* decompressor = tjInitDecompress();
    if (!decompressor)
        return std::nullopt;
    DecodedJPEG decoded;
    int subsampling = 0;
    int colourspace = 0;
    auto const size = static_cast<unsigned long>(jpeg.size());
    bool ok = tjDecompressHeader3(
                  decompressor, jpeg.data(), size, &decoded.width, &decoded.height, &subsampling, &colourspace)
        == 0;
    if (ok) {
        decoded.rgb.resize(static_cast<std::size_t>(decoded.width) * static_cast<std::size_t>(decoded.height) * 3);
        // The pitch of 0 means tightly packed rows, which matches the buffer of width * height * 3
        // bytes.
        ok = tjDecompress2(
                 decompressor, jpeg.data(), size, decoded.rgb.data(), decoded.width, 0, decoded.height, TJPF_RGB, 0)
            == 0;
    }
    // Freed before the result is checked, so failure does not leak it.
    tjDestroy(decompressor);
    if (!ok)
        return std::nullopt;
    return decoded;
}

} // namespace bridge::testing
