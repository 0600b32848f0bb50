/*
 * Checks that a pixel buffer covers its declared rows, and builds solid-colour textures with no
 * padding between rows.
 */
#include "CPUTexture.h"

namespace bridge {

bool CPUTexture::isWellFormed() const noexcept
{
    if (width <= 0 || height <= 0 || bytesPerRow % 4 != 0)
        return false;
    auto const rowBytes = static_cast<std::size_t>(width) * 4;
    if (bytesPerRow < rowBytes)
        return false;
    // The last row needs only its pixels, not its padding: width 2, height 3 and 12 bytes per row
    // need 12 · 2 + 8 = 32 bytes, not 36.
    return byteCount() >= bytesPerRow * static_cast<std::size_t>(height - 1) + rowBytes;
}

CPUTexture CPUTexture::filled(
    int width, int height, std::uint8_t blue, std::uint8_t green, std::uint8_t red, std::uint8_t alpha)
{
    CPUTexture texture;
    // Without a positive size the result stays empty, which isWellFormed rejects.
    if (width <= 0 || height <= 0)
        return texture;
    texture.width = width;
    texture.height = height;
    texture.bytesPerRow = static_cast<std::size_t>(width) * 4;
    texture.pixels.resize(texture.bytesPerRow * static_cast<std::size_t>(height));
    for (std::size_t offset = 0; offset < texture.pixels.size(); offset += 4) {
        texture.pixels[offset] = blue;
        texture.pixels[offset + 1] = green;
        texture.pixels[offset + 2] = red;
        texture.pixels[offset + 3] = alpha;
    }
    return texture;
}

} // namespace bridge
