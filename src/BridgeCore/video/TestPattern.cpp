#include "video/TestPattern.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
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
/// They are drawn once per accent and every frame starts from a copy of them, which gives the same pixels as
/// drawing them again (the gradient alone would cost more than the JPEG encode).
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
    struct Bases {
        std::array<std::once_flag, 3> once;
        std::array<std::vector<std::uint8_t>, 3> pictures;
    };
    // Never destroyed: a capture queue that detached at shutdown may still be drawing while the process exits.
    static auto* const kBases = new Bases;
    auto const index = static_cast<std::size_t>(accentIndex);
    std::call_once(kBases->once[index], [index] { kBases->pictures[index] = renderBase(kAccentColours[index]); });
    return kBases->pictures[index];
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

namespace {

/// A cairo context on rows [firstRow, firstRow + rowCount) of the picture, in the picture's own coordinates: what
/// it draws lands on those rows exactly as on the whole surface.
struct RowsDrawing {
    cairo_surface_t* surface = nullptr;
    cairo_t* cairo = nullptr;
};

std::optional<RowsDrawing> startDrawing(std::uint8_t* pixels, int firstRow, int rowCount)
{
    auto* surface = cairo_image_surface_create_for_data(
        pixels, CAIRO_FORMAT_ARGB32, kWidth, rowCount, static_cast<int>(kBytesPerRow));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    auto* cairo = cairo_create(surface);
    cairo_translate(cairo, 0, -firstRow);
    useBottomLeftOrigin(cairo);
    return RowsDrawing { surface, cairo };
}

// 4. The disc inscribed in the 36 × 36 square at (x, 66).
void drawDisc(cairo_t* cairo, Layout const& layout)
{
    auto const discLeft = static_cast<double>(layout.discX);
    cairo_new_sub_path(cairo);
    cairo_arc(cairo, discLeft + 18, 66 + 18, 18, 0, 2 * std::numbers::pi);
    cairo_set_source_rgb(cairo, layout.disc.red, layout.disc.green, layout.disc.blue);
    cairo_fill(cairo);
}

// 5. Frame, then the cross as one path.
void drawFrameAndCross(cairo_t* cairo)
{
    cairo_set_source_rgba(cairo, 1, 1, 1, 0.9);
    cairo_set_line_width(cairo, 4);
    cairo_rectangle(cairo, 18, 18, 924, 504);
    cairo_stroke(cairo);
    cairo_move_to(cairo, 480, 18);
    cairo_line_to(cairo, 480, 522);
    cairo_move_to(cairo, 18, 270);
    cairo_line_to(cairo, 942, 270);
    cairo_stroke(cairo);
}

/// Where the strokes of `drawFrameAndCross` can put paint, in top-left pixel coordinates, one pixel wider on every
/// side than the 4-pixel lines for anti-aliasing: columns [left, right) of rows [top, bottom).
struct StrokeBox {
    int left;
    int right;
    int top;
    int bottom;
};

constexpr StrokeBox kFrameAndCrossBoxes[] = {
    { 15, 21, 15, 525 }, // the frame's left side
    { 939, 945, 15, 525 }, // its right side
    { 15, 945, 15, 21 }, // its top
    { 15, 945, 519, 525 }, // its bottom
    { 477, 483, 17, 523 }, // the vertical line of the cross
    { 17, 943, 267, 273 }, // its horizontal line
};

bool frameOrCrossIn(PixelSpan rows, PixelSpan columns)
{
    return std::any_of(std::begin(kFrameAndCrossBoxes), std::end(kFrameAndCrossBoxes), [&](StrokeBox const& box) {
        return box.left < columns.end && columns.first < box.right && box.top < rows.end && rows.first < box.bottom;
    });
}

enum class WithDisc { No, Yes };

std::optional<CPUTexture> wholePicture(Layout const& layout, WithDisc withDisc)
{
    auto const& base = baseFor(layout.accentIndex);
    if (base.size() != kByteCount)
        return std::nullopt;

    CPUTexture picture;
    picture.width = kWidth;
    picture.height = kHeight;
    picture.bytesPerRow = kBytesPerRow;
    picture.pixels.assign(base.begin(), base.end());

    auto const drawing = startDrawing(picture.pixels.data(), 0, kHeight);
    if (!drawing)
        return std::nullopt;
    if (withDisc == WithDisc::Yes)
        drawDisc(drawing->cairo, layout);
    drawFrameAndCross(drawing->cairo);
    if (!finishDrawing(drawing->cairo, drawing->surface))
        return std::nullopt;
    return picture;
}

} // namespace

std::optional<CPUTexture> image(double t)
{
    return wholePicture(layoutAt(t), WithDisc::Yes);
}

std::optional<CPUTexture> stillImage(int accentIndex)
{
    if (accentIndex < 0 || accentIndex >= static_cast<int>(std::size(kAccentColours)))
        return std::nullopt;
    Layout layout;
    layout.accentIndex = accentIndex;
    layout.accent = kAccentColours[accentIndex];
    return wholePicture(layout, WithDisc::No);
}

PixelSpan discColumns(double t)
{
    auto const left = layoutAt(t).discX;
    auto const first = std::clamp<std::int64_t>(left - kDiscMargin, 0, kWidth);
    auto const end = std::clamp<std::int64_t>(left + kDiscSize + kDiscMargin, 0, kWidth);
    return { static_cast<int>(first), static_cast<int>(end) };
}

bool drawRows(double t, PixelSpan rows, PixelSpan columns, std::uint8_t* pixels)
{
    if (!pixels || rows.first < 0 || rows.end > kHeight || rows.first >= rows.end || columns.first < 0
        || columns.end > kWidth || columns.first >= columns.end)
        return false;
    auto const layout = layoutAt(t);
    auto const& base = baseFor(layout.accentIndex);
    if (base.size() != kByteCount)
        return false;
    auto const rowCount = rows.end - rows.first;
    auto const columnOffset = static_cast<std::size_t>(columns.first) * 4;
    auto const columnBytes = static_cast<std::size_t>(columns.end - columns.first) * 4;
    for (int row = 0; row < rowCount; ++row) {
        auto const offset = static_cast<std::size_t>(row) * kBytesPerRow + columnOffset;
        std::memcpy(
            pixels + offset, base.data() + static_cast<std::size_t>(rows.first) * kBytesPerRow + offset, columnBytes);
    }

    auto const drawing = startDrawing(pixels, rows.first, rowCount);
    if (!drawing)
        return false;
    // A clip on whole pixels only limits where cairo composites; the pixels inside come out as without it.
    cairo_matrix_t pictureCoordinates;
    cairo_get_matrix(drawing->cairo, &pictureCoordinates);
    cairo_identity_matrix(drawing->cairo);
    cairo_rectangle(drawing->cairo, columns.first, 0, columns.end - columns.first, rowCount);
    cairo_clip(drawing->cairo);
    cairo_set_matrix(drawing->cairo, &pictureCoordinates);
    drawDisc(drawing->cairo, layout);
    // Stroking the whole frame costs more than the disc; inside the clip it mostly paints nothing.
    if (frameOrCrossIn(rows, columns))
        drawFrameAndCross(drawing->cairo);
    return finishDrawing(drawing->cairo, drawing->surface);
}

} // namespace bridge::TestPattern
