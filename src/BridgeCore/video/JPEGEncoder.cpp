#include "JPEGEncoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace bridge {

namespace {

// Scaled sizes that are whole numbers in exact arithmetic (1080 · 1600 / 1920) must not round outward because
// of the last bit of a double.
constexpr double kOutwardRoundingTolerance = 1e-9;

int roundedOutward(double value)
{
    return static_cast<int>(std::ceil(value - kOutwardRoundingTolerance));
}

} // namespace

JPEGEncoder::JPEGEncoder()
    : m_compressor(tjInitCompress())
{
}

JPEGEncoder::~JPEGEncoder()
{
    if (m_compressor)
        tjDestroy(m_compressor);
}

std::optional<int> JPEGEncoder::turboJPEGQuality(double quality)
{
    if (!std::isfinite(quality))
        return std::nullopt;
    auto const scaled = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0));
    return std::max(scaled, 1);
}

std::optional<JPEGOutputSize> JPEGEncoder::outputSize(int width, int height, double maxDimension)
{
    if (width <= 0 || height <= 0 || !std::isfinite(maxDimension) || maxDimension <= 0)
        return std::nullopt;
    auto const longer = static_cast<double>(std::max(width, height));
    if (longer <= maxDimension)
        return JPEGOutputSize { width, height, false };
    // w · (maxDimension / L) computed as (w · maxDimension) / L, which is exact whenever the result is whole.
    auto const scaledWidth = static_cast<double>(width) * maxDimension / longer;
    auto const scaledHeight = static_cast<double>(height) * maxDimension / longer;
    JPEGOutputSize size { std::max(1, roundedOutward(scaledWidth)), std::max(1, roundedOutward(scaledHeight)), true };
    return size;
}

std::optional<std::vector<std::uint8_t>> JPEGEncoder::encode(CPUTexture const& image, double quality)
{
    auto const jpegQuality = turboJPEGQuality(quality);
    if (!jpegQuality || !image.isWellFormed())
        return std::nullopt;
    return compress(image.data(), image.width, image.bytesPerRow, image.height, *jpegQuality);
}

std::optional<std::vector<std::uint8_t>> JPEGEncoder::encode(
    CPUTexture const& texture, double quality, double maxDimension)
{
    auto const jpegQuality = turboJPEGQuality(quality);
    if (!jpegQuality || !texture.isWellFormed())
        return std::nullopt;
    auto const size = outputSize(texture.width, texture.height, maxDimension);
    if (!size)
        return std::nullopt;
    // Rows are top-down already, and premultiplied pixels over black are their colour channels: at full size the
    // texture goes to the compressor as it is, as BGRX.
    if (!size->scaled)
        return compress(texture.data(), texture.width, texture.bytesPerRow, texture.height, *jpegQuality);

    auto const outputStride = static_cast<std::size_t>(size->width) * 4;
    m_scaled.resize(outputStride * static_cast<std::size_t>(size->height));
    auto const scale = maxDimension / static_cast<double>(std::max(texture.width, texture.height));
    // Premultiplied pixels stay premultiplied when scaled, so dropping alpha afterwards still lays them on black,
    // and the edge pixels beyond the scaled image are blended with black in the same way.
    PixelRows const source { texture.data(), texture.width, texture.height, texture.bytesPerRow };
    if (!m_scaler.scale(source, scale, m_scaled.data(), size->width, size->height))
        return std::nullopt;
    return compress(m_scaled.data(), size->width, outputStride, size->height, *jpegQuality);
}

std::optional<std::vector<std::uint8_t>> JPEGEncoder::compress(
    std::uint8_t const* pixels, int width, std::size_t bytesPerRow, int height, int quality)
{
    if (!m_compressor || bytesPerRow > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    if (!m_output.reserve(width, height))
        return std::nullopt;
    return m_output.compress([&](unsigned char** output, unsigned long* outputSize) {
        return tjCompress2(m_compressor, pixels, width, static_cast<int>(bytesPerRow), height, TJPF_BGRX, output,
            outputSize, TJSAMP_420, quality, TJFLAG_NOREALLOC);
    });
}

} // namespace bridge
