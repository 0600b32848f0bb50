// Per-frame cost of the two capture paths against a bare TurboJPEG encode of the same pixels, side by side in one
// run: the test pattern (draw + encode, 960 × 540), a 1920 × 1080 texture to a 1600 × 900 JPEG, and the capture
// source's encoder on a capture card's YUY2 frame (HD video levels and matrix) and on a camera's JPEG.
// Run: build/bin/bench_video_encode [--benchmark_repetitions=5 --benchmark_report_aggregates_only=true]
#include "RatioReporter.h"
#include "video/FrameJPEGEncoder.h"
#include "video/ImageScaler.h"
#include "video/JPEGEncoder.h"
#include "video/TestPattern.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>
#include <vector>

using namespace bridge;

namespace {

// The same quality on two scales, 0 to 1 for the encoder under test and 1 to 100 for TurboJPEG.
// They have to change together, or the ratios would compare different amounts of work.
constexpr double kQuality = 0.64;
constexpr int kTurboQuality = 64;

/// TurboJPEG alone, as the encoder calls it: BGRX, 4:2:0, quality 64, one reused handle and buffer.
class BareEncoder {
public:
    BareEncoder()
        : m_handle(tjInitCompress())
    {
    }
    ~BareEncoder()
    {
        tjFree(m_buffer);
        tjDestroy(m_handle);
    }
    // The handle and the buffer belong to one object; a copy would free both a second time.
    BareEncoder(BareEncoder const&) = delete;
    BareEncoder& operator=(BareEncoder const&) = delete;

    std::vector<std::uint8_t> encode(CPUTexture const& image)
    {
        // This is the largest size a JPEG of these dimensions can take. The buffer grows only when
        // a larger image comes, so within a benchmark's loop it is allocated in the first pass and
        // then reused.
        auto const needed = tjBufSize(image.width, image.height, TJSAMP_420);
        if (needed > m_capacity) {
            tjFree(m_buffer);
            m_buffer = tjAlloc(static_cast<int>(needed));
            m_capacity = needed;
        }
        auto* output = m_buffer;
        unsigned long size = m_capacity;
        // TJFLAG_NOREALLOC forbids TurboJPEG to replace the buffer, which is why its capacity has
        // to cover the worst case beforehand. On return size holds the bytes actually written.
        tjCompress2(m_handle, image.pixels.data(), image.width, static_cast<int>(image.bytesPerRow), image.height,
            TJPF_BGRX, &output, &size, TJSAMP_420, kTurboQuality, TJFLAG_NOREALLOC);
        // The result is copied out because the next call overwrites the buffer; that copy is part
        // of the reference time.
        return std::vector<std::uint8_t>(output, output + size);
    }

private:
    tjhandle m_handle;
    unsigned char* m_buffer = nullptr;
    unsigned long m_capacity = 0;
};

/// A 1920 × 1080 frame with smooth areas, edges and some grain, closer to a show output than a flat colour.
CPUTexture makeShowLikeTexture(int width, int height)
{
    auto texture = CPUTexture::filled(width, height, 0, 0, 0, 255);
    // The fixed seed gives the same pixels in each run, so the bare encode and the measured one
    // work on equal pictures.
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so the grain runs from -8 to 7. The step before
            // wraps around at 32 bits, which is well defined for unsigned numbers.
            auto const grain = static_cast<int>(seed >> 28) - 8;
            auto const u = static_cast<double>(x) / width;
            auto const v = static_cast<double>(y) / height;
            auto const wave = std::sin(u * 18 * std::numbers::pi) * std::cos(v * 11 * std::numbers::pi);
            auto clamp = [](double value) { return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0)); };
            auto* pixel = texture.pixel(x, y);
            pixel[0] = clamp(90 + 80 * wave + grain);
            pixel[1] = clamp(40 + 150 * u + grain);
            // Tiles of 120 pixels alternate between 200 and 30: x = 130, y = 10 gives 1 + 0, odd,
            // so 200. Near the top v is close to 0 and the grain can push the value below 0, which
            // is where the clamp is needed.
            pixel[2] = clamp(((x / 120 + y / 120) % 2 ? 200 : 30) * v + grain);
        }
    }
    return texture;
}

/// The texture scaled as the encoder scales it, for the bare encode of the same output pixels.
CPUTexture scaledLikeTheEncoder(CPUTexture const& source, int width, int height)
{
    auto target = CPUTexture::filled(width, height, 0, 0, 0, 255);
    ImageScaler scaler;
    // One factor serves both axes, so the target has to keep the source's proportions: 1600 / 1920
    // and 900 / 1080 are both 0.833.
    scaler.scale({ source.pixels.data(), source.width, source.height, source.bytesPerRow },
        static_cast<double>(width) / source.width, target.pixels.data(), width, height);
    return target;
}

/// The whole test pattern drawn every frame, gradient included: the naive way, for reference.
CPUTexture drawNaively(double t)
{
    auto const layout = TestPattern::layoutAt(t);
    auto image = CPUTexture::filled(960, 540, 0, 0, 0, 255);
    // Cairo draws straight into the texture's memory, with rows of 960 x 4 = 3840 bytes. The
    // surface therefore has to be destroyed before the image is handed back.
    auto* surface = cairo_image_surface_create_for_data(image.pixels.data(), CAIRO_FORMAT_ARGB32, 960, 540, 3840);
    auto* cairo = cairo_create(surface);
    // Moving the origin down by 540 and turning the y axis over puts the origin at the bottom
    // left, so the gradient runs from there to the top right.
    cairo_translate(cairo, 0, 540);
    cairo_scale(cairo, 1, -1);
    cairo_set_source_rgb(cairo, 0.035, 0.055, 0.05);
    cairo_paint(cairo);
    auto* gradient = cairo_pattern_create_linear(0, 0, 960, 540);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0.06, 0.08, 0.09);
    cairo_pattern_add_color_stop_rgb(gradient, 1, layout.accent.red, layout.accent.green, layout.accent.blue);
    cairo_pattern_set_extend(gradient, CAIRO_EXTEND_NONE);
    cairo_set_source(cairo, gradient);
    cairo_paint(cairo);
    cairo_pattern_destroy(gradient);
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
    // Its pixels are not merged into the returned image; the call is there for its time, so the
    // naive figure is the background and gradient drawn here plus the real path's drawing.
    auto drawn = TestPattern::image(t); // the remaining layers, as the real path draws them
    benchmark::DoNotOptimize(drawn);
    return image;
}

void BM_BareEncode_TestPattern960x540(benchmark::State& state)
{
    auto const image = *TestPattern::image(3.0);
    BareEncoder bare;
    for (auto _ : state)
        benchmark::DoNotOptimize(bare.encode(image));
}

void BM_TestPatternFrame_DrawAndEncode(benchmark::State& state)
{
    // The encoder is made once and kept across the frames, so its setup is not counted as part of
    // each frame.
    JPEGEncoder encoder;
    double t = 100.0;
    for (auto _ : state) {
        auto const image = TestPattern::image(t);
        benchmark::DoNotOptimize(encoder.encode(*image, kQuality));
        t += 1.0 / 60; // crosses accent changes now and then, as the real clock does
    }
}

void BM_TestPatternFrame_NaiveGradient(benchmark::State& state)
{
    JPEGEncoder encoder;
    double t = 100.0;
    for (auto _ : state) {
        auto const image = drawNaively(t);
        benchmark::DoNotOptimize(encoder.encode(image, kQuality));
        t += 1.0 / 60;
    }
}

void BM_BareEncode_1600x900(benchmark::State& state)
{
    // Drawing and scaling are done before the loop, so the reference holds just the encode of the
    // 1600 x 900 pixels.
    auto const scaled = scaledLikeTheEncoder(makeShowLikeTexture(1920, 1080), 1600, 900);
    BareEncoder bare;
    for (auto _ : state)
        benchmark::DoNotOptimize(bare.encode(scaled));
}

void BM_TextureFrame_1920x1080To1600x900(benchmark::State& state)
{
    auto const texture = makeShowLikeTexture(1920, 1080);
    JPEGEncoder encoder;
    // The texture goes in at full size with 1600 as the width limit, so the time includes the
    // scaling that the bare encode has been spared.
    for (auto _ : state)
        benchmark::DoNotOptimize(encoder.encode(texture, kQuality, 1600));
}

/// The texture as a capture card's YUY2 frame, in video levels (BT.601 weights are close enough for a load test).
std::vector<std::uint8_t> asYUY2(CPUTexture const& texture)
{
    std::vector<std::uint8_t> yuy2(
        static_cast<std::size_t>(texture.width) * static_cast<std::size_t>(texture.height) * 2);
    auto const luma = [](std::uint8_t const* p) {
        // Full-range values become video levels: black gives 16 + 0 = 16, and white 16 + (220 x
        // 255 + 128) / 256 = 16 + 219 = 235.
        return static_cast<std::uint8_t>(16 + (66 * p[2] + 129 * p[1] + 25 * p[0] + 128) / 256);
    };
    for (int y = 0; y < texture.height; ++y) {
        // Two pixels share four bytes, so the loop goes in pairs; with an odd width the last
        // column would stay zero.
        for (int x = 0; x + 1 < texture.width; x += 2) {
            auto const* a = texture.pixel(x, y);
            auto const* b = texture.pixel(x + 1, y);
            auto* out = yuy2.data()
                + (static_cast<std::size_t>(y) * static_cast<std::size_t>(texture.width) + static_cast<std::size_t>(x))
                    * 2;
            out[0] = luma(a);
            // Both colour values come from the left pixel of the pair, not from an average. Grey
            // gives 128, as the three weights add up to 0, and pure blue gives 128 + 112 = 240, so
            // the result fits a byte.
            out[1] = static_cast<std::uint8_t>(128 + (-38 * a[2] - 74 * a[1] + 112 * a[0] + 128) / 256);
            out[2] = luma(b);
            out[3] = static_cast<std::uint8_t>(128 + (112 * a[2] - 94 * a[1] - 18 * a[0] + 128) / 256);
        }
    }
    return yuy2;
}

void BM_YUY2Frame_1920x1080To1600x900(benchmark::State& state)
{
    auto const yuy2 = asYUY2(makeShowLikeTexture(1920, 1080));
    VideoFrame frame;
    frame.layout = FrameLayout::YUY2;
    frame.width = 1920;
    frame.height = 1080;
    // The frame only points at the pixels, so the vector has to stay alive for the whole loop.
    frame.planes[0] = yuy2.data();
    frame.strides[0] = 1920 * 2;
    frame.matrix = YUVMatrix::BT709;
    FrameJPEGEncoder encoder(kQuality, 1600);
    for (auto _ : state)
        benchmark::DoNotOptimize(encoder.encode(frame));
}

void BM_JPEGFrame_Passthrough1280x720(benchmark::State& state)
{
    // The picture is 1280 wide, below the encoder's limit of 1600, so it does not have to be made
    // smaller.
    auto const jpeg = BareEncoder().encode(scaledLikeTheEncoder(makeShowLikeTexture(1920, 1080), 1280, 720));
    VideoFrame frame;
    frame.layout = FrameLayout::JPEG;
    frame.bytes = jpeg;
    FrameJPEGEncoder encoder(kQuality, 1600);
    for (auto _ : state)
        benchmark::DoNotOptimize(encoder.encode(frame));
}

// main looks the results up by these function names as text. After a rename here without one
// there, the ratio would drop out of the report without a message.
BENCHMARK(BM_BareEncode_TestPattern960x540)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestPatternFrame_DrawAndEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestPatternFrame_NaiveGradient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareEncode_1600x900)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureFrame_1920x1080To1600x900)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YUY2Frame_1920x1080To1600x900)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JPEGFrame_Passthrough1280x720)->Unit(benchmark::kMillisecond);

void printRatio(
    RatioReporter const& reporter, char const* what, char const* measured, char const* reference, char const* goal)
{
    auto const m = reporter.times.find(measured);
    auto const r = reporter.times.find(reference);
    // A benchmark left out by a filter has no time, and its line is then skipped; the last test
    // also keeps the division from meeting a zero.
    if (m == reporter.times.end() || r == reporter.times.end() || r->second <= 0)
        return;
    std::printf("%-52s %.2f x the bare encode (%.3f ms vs %.3f ms)%s\n", what, m->second / r->second, m->second,
        r->second, goal);
}

} // namespace

int main(int argc, char** argv)
{
    // The command line is put together first because Initialize takes the options it knows out of
    // argv, and the line printed at the end would lack them.
    std::string command = argv[0];
    for (int index = 1; index < argc; ++index)
        command += std::string(" ") + argv[index];
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n");
    printRatio(reporter, "Test-pattern frame (draw + encode, 960 x 540):", "BM_TestPatternFrame_DrawAndEncode",
        "BM_BareEncode_TestPattern960x540", "  goal: under 1.5 x");
    printRatio(reporter, "Test-pattern frame, gradient drawn every frame:", "BM_TestPatternFrame_NaiveGradient",
        "BM_BareEncode_TestPattern960x540", "  (reference only)");
    printRatio(reporter, "Texture 1920 x 1080 -> 1600 x 900 JPEG:", "BM_TextureFrame_1920x1080To1600x900",
        "BM_BareEncode_1600x900", "");
    printRatio(reporter, "YUY2 1920 x 1080 -> 1600 x 900 JPEG (capture source):", "BM_YUY2Frame_1920x1080To1600x900",
        "BM_BareEncode_1600x900", "  goal: at most 1.0 x");
    // The reference is the 1600 x 900 encode, not one of 1280 x 720, so this ratio shares its
    // yardstick with the two lines before it.
    printRatio(reporter, "JPEG 1280 x 720 passed through (capture source):", "BM_JPEGFrame_Passthrough1280x720",
        "BM_BareEncode_1600x900", "  goal: at most 0.2 x");
    std::printf("Reproduce: %s\n", command.c_str());
    return 0;
}
