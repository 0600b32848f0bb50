#include "JPEGEncoder.h"

#include <cairo.h>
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

struct CairoSurface {
    cairo_surface_t* surface;
    explicit CairoSurface(cairo_surface_t* s)
        : surface(s)
    {
    }
    ~CairoSurface() { cairo_surface_destroy(surface); }
    CairoSurface(CairoSurface const&) = delete;
    CairoSurface& operator=(CairoSurface const&) = delete;
    bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
};

} // namespace

JPEGEncoder::JPEGEncoder()
    : m_compressor(tjInitCompress())
{
}

JPEGEncoder::~JPEGEncoder()
{
    if (m_compressor)
        tjDestroy(m_compressor);
    tjFree(m_output);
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

std::optional<std::vector<std::uint8_t>> JPEGEncoder::encode(RasterImage const& image, double quality)
{
    auto const jpegQuality = turboJPEGQuality(quality);
    if (!jpegQuality || !image.isWellFormed())
        return std::nullopt;
    return compress(image.pixels.data(), image.width, image.bytesPerRow, image.height, *jpegQuality);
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
        return compress(texture.pixels.data(), texture.width, texture.bytesPerRow, texture.height, *jpegQuality);

    auto const outputStride = static_cast<std::size_t>(size->width) * 4;
    m_scaled.resize(outputStride * static_cast<std::size_t>(size->height));
    // cairo only reads the source surface; its interface takes a mutable pointer.
    CairoSurface source(cairo_image_surface_create_for_data(const_cast<unsigned char*>(texture.pixels.data()),
        CAIRO_FORMAT_ARGB32, texture.width, texture.height, static_cast<int>(texture.bytesPerRow)));
    CairoSurface target(cairo_image_surface_create_for_data(
        m_scaled.data(), CAIRO_FORMAT_RGB24, size->width, size->height, static_cast<int>(outputStride)));
    if (!source.ok() || !target.ok())
        return std::nullopt;
    auto const scale = maxDimension / static_cast<double>(std::max(texture.width, texture.height));
    auto* cairo = cairo_create(target.surface);
    // SOURCE onto an opaque target writes the premultiplied colour, which is the image laid on black; the pixels
    // beyond the scaled image (the outward-rounded edge) are blended with black in the same way.
    cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
    cairo_scale(cairo, scale, scale);
    cairo_set_source_surface(cairo, source.surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cairo), scale < 0.5 ? CAIRO_FILTER_GOOD : CAIRO_FILTER_BILINEAR);
    cairo_paint(cairo);
    auto const status = cairo_status(cairo);
    cairo_destroy(cairo);
    cairo_surface_flush(target.surface);
    if (status != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    return compress(m_scaled.data(), size->width, outputStride, size->height, *jpegQuality);
}

std::optional<std::vector<std::uint8_t>> JPEGEncoder::compress(
    std::uint8_t const* pixels, int width, std::size_t bytesPerRow, int height, int quality)
{
    if (!m_compressor || bytesPerRow > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    auto const needed = tjBufSize(width, height, TJSAMP_420);
    if (needed == static_cast<unsigned long>(-1)
        || needed > static_cast<unsigned long>(std::numeric_limits<int>::max()))
        return std::nullopt;
    if (needed > m_outputCapacity) {
        tjFree(m_output);
        m_output = tjAlloc(static_cast<int>(needed));
        m_outputCapacity = m_output ? needed : 0;
        if (!m_output)
            return std::nullopt;
    }
    auto* output = m_output;
    unsigned long outputSize = m_outputCapacity;
    if (tjCompress2(m_compressor, pixels, width, static_cast<int>(bytesPerRow), height, TJPF_BGRX, &output, &outputSize,
            TJSAMP_420, quality, TJFLAG_NOREALLOC)
        != 0)
        return std::nullopt;
    return std::vector<std::uint8_t>(output, output + outputSize);
}

} // namespace bridge
