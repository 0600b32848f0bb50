#pragma once

#include "CPUTexture.h"

#include <cstddef>
#include <cstdint>
#include <optional>

/// The moving picture of the source "bridge-test-pattern", a pure function of the time it is given.
namespace bridge::TestPattern {

inline constexpr int kWidth = 960;
inline constexpr int kHeight = 540;
inline constexpr std::size_t kBytesPerRow = static_cast<std::size_t>(kWidth) * 4;

/// The rows of the picture, counted from the top, that the moving disc can touch: its 36-pixel square lies 438 rows
/// below the top, and anti-aliasing may reach one row beyond either edge. Nothing else moves between two accent
/// changes.
inline constexpr int kFirstMovingRow = 437;
inline constexpr int kEndOfMovingRows = 438 + 36 + 1;
inline constexpr int kDiscSize = 36;
inline constexpr int kDiscMargin = 2; // columns beyond the disc's square on either side, for anti-aliasing

struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;

    friend bool operator==(Colour const&, Colour const&) = default;
};

/// The three accent colours, in the order the 8-second phases use them: orange, green, violet-blue.
inline constexpr Colour kAccentColours[3] = { { 0.98, 0.55, 0.18 }, { 0.24, 0.76, 0.49 }, { 0.39, 0.38, 0.89 } };

/// The values of the picture derived from t (seconds; the source manager passes seconds since 2001-01-01 UTC).
struct Layout {
    int accentIndex = 0; // max(0, trunc(t / 8)) mod 3
    double phase = 0; // t − 8 · trunc(t / 8)
    double shift = 0; // phase / 8
    std::int64_t discX = 0; // (trunc(t · 115) mod 820) + 52; the disc's left edge, in bottom-left coordinates
    Colour accent;
    Colour disc; // (shift, 0.96 − 0.35 · shift, 0.72)
};

Layout layoutAt(double t);

/// The 960 × 540 picture at time t, or nothing if the drawing surface cannot be created. t must be finite and
/// t · 115 must fit a 64-bit signed integer. Safe to call from any thread.
std::optional<CPUTexture> image(double t);

/// The picture with accent `accentIndex` (0…2) and no disc: every row outside the moving rows equals that row of
/// `image(t)` for every t with that accent.
std::optional<CPUTexture> stillImage(int accentIndex);

/// Pixel rows or columns [first, end).
struct PixelSpan {
    int first = 0;
    int end = 0;

    friend bool operator==(PixelSpan const&, PixelSpan const&) = default;
};

/// The columns the disc at t may touch, anti-aliasing included; outside them and the moving rows, `image(t)` is the
/// still picture of its accent.
PixelSpan discColumns(double t);

/// The given columns of the given rows of `image(t)`, the same pixels, drawn into `pixels`, which holds those rows
/// whole (kBytesPerRow each, from the first of them); its other columns stay as they are. False when the span is
/// empty or outside the picture, or the drawing fails.
bool drawRows(double t, PixelSpan rows, PixelSpan columns, std::uint8_t* pixels);

} // namespace bridge::TestPattern
