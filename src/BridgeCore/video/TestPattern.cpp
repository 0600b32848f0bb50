#include "video/TestPattern.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <numbers>
#include <vector>

namespace bridge::TestPattern {

namespace {

// Ends a drawing: whether it succeeded, with the context and surface released either way.
bool finishDrawing(cairo_t* cairo, cairo_surface_t* surface)
{
    bool const ok = cairo_status(cairo) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cairo);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return ok;
}

constexpr std::size_t kBytesPerRow = static_cast<std::size_t>(kWidth) * 4;
constexpr std::size_t kByteCount = kBytesPerRow * static_cast<std::size_t>(kHeight);
constexpr Colour kBackground { 0.035, 0.055, 0.05 };
constexpr Colour kGradientStart { 0.06, 0.08, 0.09 };

/// Drawing coordinates: origin at the bottom-left corner, y growing upwards.
void useBottomLeftOrigin(cairo_t* cairo)
{
    cairo_translate(cairo, 0, kHeight);
    cairo_scale(cairo, 1, -1);
}

/// Layers 1 to 3 (background, full-frame gradient, grid) do not move; they change only with the accent colour.
/// They are drawn once per accent, with the same operations as a whole frame, and every frame starts from a copy
/// of them, which gives the same pixels as drawing them again (the gradient alone would cost more than the JPEG
/// encode).
std::vector<std::uint8_t> renderBase(Colour const& accent)
{
    std::vector<std::uint8_t> pixels(kByteCount);
    auto* surface = cairo_image_surface_create_for_data(
        pixels.data(), CAIRO_FORMAT_ARGB32, kWidth, kHeight, static_cast<int>(kBytesPerRow));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return {};
    }
    auto* cairo = cairo_create(surface);
    useBottomLeftOrigin(cairo);

    cairo_set_source_rgb(cairo, kBackground.red, kBackground.green, kBackground.blue);
    cairo_paint(cairo);

    auto* gradient = cairo_pattern_create_linear(0, 0, kWidth, kHeight);
    cairo_pattern_add_color_stop_rgb(gradient, 0, kGradientStart.red, kGradientStart.green, kGradientStart.blue);
    cairo_pattern_add_color_stop_rgb(gradient, 1, accent.red, accent.green, accent.blue);
    cairo_pattern_set_extend(gradient, CAIRO_EXTEND_NONE);
    cairo_set_source(cairo, gradient);
    cairo_paint(cairo);
    cairo_pattern_destroy(gradient);

    // 3. Grid: both edges included, all lines stroked together as one path.
    cairo_set_source_rgba(cairo, 1, 1, 1, 0.24);
    cairo_set_line_width(cairo, 1);
    for (int x = 0; x <= kWidth; x += 60) {
        cairo_move_to(cairo, x, 0);
        cairo_line_to(cairo, x, kHeight);
    }
    for (int y = 0; y <= kHeight; y += 60) {
        cairo_move_to(cairo, 0, y);
        cairo_line_to(cairo, kWidth, y);
    }
    cairo_stroke(cairo);

    if (!finishDrawing(cairo, surface))
        return {};
    return pixels;
}

std::vector<std::uint8_t> const& baseFor(int accentIndex)
{
    static std::array<std::once_flag, 3> once;
    static std::array<std::vector<std::uint8_t>, 3> bases;
    auto const index = static_cast<std::size_t>(accentIndex);
    std::call_once(once[index], [index] { bases[index] = renderBase(kAccentColours[index]); });
    return bases[index];
}

} // namespace

Layout layoutAt(double t)
{
    Layout layout;
    auto const periods = std::trunc(t / 8);
    layout.accentIndex = static_cast<int>(std::fmod(std::max(0.0, periods), 3.0));
    layout.phase = t - 8 * periods;
    layout.shift = layout.phase / 8;
    layout.discX = static_cast<std::int64_t>(std::trunc(t * 115)) % 820 + 52;
    layout.accent = kAccentColours[layout.accentIndex];
    layout.disc = { layout.shift, 0.96 - 0.35 * layout.shift, 0.72 };
    return layout;
}

std::optional<RasterImage> image(double t)
{
    auto const layout = layoutAt(t);
    auto const& base = baseFor(layout.accentIndex);
    if (base.size() != kByteCount)
        return std::nullopt;

    RasterImage picture;
    picture.width = kWidth;
    picture.height = kHeight;
    picture.bytesPerRow = kBytesPerRow;
    picture.pixels.assign(base.begin(), base.end());

    auto* surface = cairo_image_surface_create_for_data(
        picture.pixels.data(), CAIRO_FORMAT_ARGB32, kWidth, kHeight, static_cast<int>(kBytesPerRow));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    auto* cairo = cairo_create(surface);
    useBottomLeftOrigin(cairo);

    // 4. The disc inscribed in the 36 × 36 square at (x, 66).
    auto const discLeft = static_cast<double>(layout.discX);
    cairo_new_sub_path(cairo);
    cairo_arc(cairo, discLeft + 18, 66 + 18, 18, 0, 2 * std::numbers::pi);
    cairo_set_source_rgb(cairo, layout.disc.red, layout.disc.green, layout.disc.blue);
    cairo_fill(cairo);

    // 5. Frame, then the cross as one path.
    cairo_set_source_rgba(cairo, 1, 1, 1, 0.9);
    cairo_set_line_width(cairo, 4);
    cairo_rectangle(cairo, 18, 18, 924, 504);
    cairo_stroke(cairo);
    cairo_move_to(cairo, 480, 18);
    cairo_line_to(cairo, 480, 522);
    cairo_move_to(cairo, 18, 270);
    cairo_line_to(cairo, 942, 270);
    cairo_stroke(cairo);

    if (!finishDrawing(cairo, surface))
        return std::nullopt;
    return picture;
}

} // namespace bridge::TestPattern
