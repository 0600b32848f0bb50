#pragma once

#include "video/JPEGEncoder.h"

#include <cstdint>
#include <optional>

/// The moving picture of the source "bridge-test-pattern", a pure function of the time it is given.
namespace bridge::TestPattern {

inline constexpr int kWidth = 960;
inline constexpr int kHeight = 540;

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
std::optional<RasterImage> image(double t);

} // namespace bridge::TestPattern
