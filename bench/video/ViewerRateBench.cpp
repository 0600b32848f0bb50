// What a live 60 fps capture-card-like source (YUY2 1920 x 1080) costs watched by one viewer at fps=30, as a ratio to
// the same source watched at fps=60, measured in the same run (goal: <= 0.6 x): the process's CPU per second less
// what the same pipeline costs alone into a fakesink, and the frames encoded per second.
// Run: taskset -c 12 build/bin/bench_video_viewer_rate [seconds per measurement, default 5]
#include "ForwardingRuntime.h"
#include "GStreamerSyphonRuntime.h"
#include "ProcessCPU.h"
#include "video/SourceManager.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gst/gst.h>

using namespace bridge;

namespace {

constexpr char kSource[]
    = "videotestsrc is-live=true pattern=smpte ! video/x-raw,format=YUY2,width=1920,height=1080,framerate=60/1";

/// The source alone into a fakesink: what it costs before the bridge does anything with it.
double sourceAlone(double seconds)
{
    auto* pipeline = gst_parse_launch((std::string(kSource) + " ! fakesink sync=false").c_str(), nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto const cpu = processCPUPerSecond(seconds);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return cpu;
}

/// The runtime with a count of the frames its sources handed over.
class CountingRuntime final : public ForwardingRuntime {
public:
    explicit CountingRuntime(std::unique_ptr<SyphonRuntime> inner)
        : ForwardingRuntime(std::move(inner))
    {
    }
    std::uint64_t handedOver() const { return m_handedOver.load(); }

    void encodeFramesOnArrival(FrameEncoderFactory makeEncoder, FrameReadyHandler frameReady) override
    {
        inner().encodeFramesOnArrival(std::move(makeEncoder),
            [this, frameReady = std::move(frameReady)](std::string const& id, EncodedFrame frame) {
                ++m_handedOver;
                frameReady(id, std::move(frame));
            });
    }

private:
    std::atomic<std::uint64_t> m_handedOver { 0 };
};

struct Watched {
    double cpu = 0; // per second, less the source alone
    double encodes = 0; // per second
};

Watched watchedAt(std::int64_t framesPerSecond, double seconds, double source)
{
    GStreamerSyphonRuntime::Options options;
    options.pipelines = { { "Card", kSource } };
    auto counting = std::make_unique<CountingRuntime>(std::make_unique<GStreamerSyphonRuntime>(std::move(options)));
    auto* runtime = counting.get();
    auto manager = SourceManager::create(4777, "127.0.0.1", std::move(counting));
    manager->start();
    auto const id = GStreamerSyphonRuntime::pipelineSourceID("Card");
    auto const interval = 1'000'000'000 / framesPerSecond;
    manager->activate(id, interval);
    std::this_thread::sleep_for(std::chrono::seconds(1)); // past the start and the first frames
    auto const before = runtime->handedOver();
    auto const wallBefore = std::chrono::steady_clock::now();
    auto const cpu = processCPUPerSecond(seconds);
    auto const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    auto const encodes = static_cast<double>(runtime->handedOver() - before) / wall;
    manager->deactivate(id, interval);
    manager->stop();
    return { cpu - source, encodes };
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 5;
    if (argc > 1)
        seconds = std::atof(argv[1]);
    if (!(seconds > 0) || !initialiseGStreamer(logSyphonLineToStandardError)) {
        std::fprintf(stderr, "usage: %s [seconds]\n", argv[0]);
        return 1;
    }
    auto const source = sourceAlone(seconds);
    auto const atSixty = watchedAt(60, seconds, source);
    auto const atThirty = watchedAt(30, seconds, source);
    std::printf("command: %s %g\n", argv[0], seconds);
    std::printf("source alone:      %.3f cores\n", source);
    std::printf("watched at fps=60: %.3f cores less the source, %.1f encodes a second\n", atSixty.cpu, atSixty.encodes);
    std::printf(
        "watched at fps=30: %.3f cores less the source, %.1f encodes a second\n", atThirty.cpu, atThirty.encodes);
    std::printf("fps=30 / fps=60:   %.2f x the CPU, %.2f x the encodes  (goal: CPU <= 0.6 x)\n",
        atSixty.cpu > 0 ? atThirty.cpu / atSixty.cpu : 0.0,
        atSixty.encodes > 0 ? atThirty.encodes / atSixty.encodes : 0.0);
    return 0;
}
