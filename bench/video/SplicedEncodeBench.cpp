// Cost of one test-pattern frame made by splicing re-encoded moving rows into the cached still picture, against
// today's whole-frame path (draw + TurboJPEG encode) and a whole-frame encode with the same restart markers, side by
// side in one run. The clock advances 1/60 s per frame as the capture tick's does, so the still picture is
// re-encoded at every accent change (every 480 frames) and that cost is counted.
// Run: build/bin/bench_video_spliced [--benchmark_repetitions=5 --benchmark_report_aggregates_only=true]
#include "RatioReporter.h"
#include "video/JPEGEncoder.h"
#include "video/RestartJPEGEncoder.h"
#include "video/TestPattern.h"
#include "video/TestPatternJPEG.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace bridge;

namespace {

constexpr double kQuality = 0.64;
constexpr double kTickSeconds = 1.0 / 60;
constexpr double kStart = 819'300'000.0; // about now on the reference-date clock

void BM_WholeFrame_Today(benchmark::State& state)
{
    JPEGEncoder encoder;
    double t = kStart;
    for (auto _ : state) {
        auto const image = TestPattern::image(t);
        benchmark::DoNotOptimize(encoder.encode(*image, kQuality));
        t += kTickSeconds;
    }
}

void BM_WholeFrame_RestartEveryRow(benchmark::State& state)
{
    RestartJPEGEncoder encoder;
    double t = kStart;
    for (auto _ : state) {
        auto const image = TestPattern::image(t);
        benchmark::DoNotOptimize(encoder.encode(image->pixels.data(), image->width, image->bytesPerRow, image->height,
            64, RestartJPEGEncoder::Restarts::EveryMCURow));
        t += kTickSeconds;
    }
}

void BM_SplicedFrame(benchmark::State& state)
{
    TestPatternJPEG frames(kQuality);
    double t = kStart;
    for (auto _ : state) {
        benchmark::DoNotOptimize(frames.frame(t));
        t += kTickSeconds;
    }
}

BENCHMARK(BM_WholeFrame_Today)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeFrame_RestartEveryRow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SplicedFrame)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    std::string command = argv[0];
    for (int index = 1; index < argc; ++index)
        command += std::string(" ") + argv[index];
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto const today = reporter.times["BM_WholeFrame_Today"];
    auto const restart = reporter.times["BM_WholeFrame_RestartEveryRow"];
    auto const spliced = reporter.times["BM_SplicedFrame"];
    if (today > 0 && restart > 0) {
        std::printf(
            "\nSpliced test-pattern frame: %.3f x today's whole frame (%.1f us vs %.1f us; goal: at most 0.2 x)\n",
            spliced / today, spliced, today);
        std::printf("                            %.3f x a whole frame with the same restart markers (%.1f us)\n",
            spliced / restart, restart);
        std::printf("At 60 frames/s the spliced frames take %.2f %% of one core, today's %.2f %%\n", spliced * 60 / 1e4,
            today * 60 / 1e4);
    }
    std::printf("Reproduce: %s\n", command.c_str());
    return 0;
}
