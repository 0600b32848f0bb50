// Capture pipelines through the source manager as the bridge runs them: each source encodes on its own thread, in
// the format it delivers. The sources are GStreamer test pictures and files, so no device is needed.
#include "Eventually.h"
#include "GStreamerSyphonRuntime.h"
#include "VideoTestSupport.h"
#include "support/Clock.h"
#include "support/DeadlineTimer.h"
#include "video/SourceManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gst/gst.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace bridge;
using bridge::testing::DecodedJPEG;
using bridge::testing::decodeJPEG;
using bridge::testing::eventually;

namespace {

constexpr std::chrono::seconds kPatience { 20 }; // the first pipeline may wait for the plugin scan

/// Runs a pipeline that ends by itself (a few buffers into a file) to its end.
void runToEnd(std::string const& description)
{
    GError* error = nullptr;
    auto* pipeline = gst_parse_launch(description.c_str(), &error);
    ASSERT_EQ(error, nullptr) << error->message;
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    auto* bus = gst_element_get_bus(pipeline);
    auto* message = gst_bus_timed_pop_filtered(
        bus, 20 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_EOS);
    gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

std::vector<std::uint8_t> fileBytes(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
}

/// The mean absolute difference of two decoded pictures of one size, over all channels.
double meanDifference(DecodedJPEG const& a, DecodedJPEG const& b)
{
    double sum = 0;
    for (std::size_t index = 0; index < a.rgb.size(); ++index)
        sum += std::abs(static_cast<int>(a.rgb[index]) - static_cast<int>(b.rgb[index]));
    return sum / static_cast<double>(a.rgb.size());
}

/// Whether every one of the sources shows five frames new since the call, within the patience: they all go on.
bool eachKeepsMoving(SourceManager const& manager, std::vector<std::string> const& sourceIDs)
{
    std::vector<SharedBytes> last;
    for (auto const& id : sourceIDs)
        last.push_back(manager.latestFrame(id));
    std::vector<int> changes(sourceIDs.size(), 0);
    return eventually(
        [&] {
            bool allMoved = true;
            for (std::size_t index = 0; index < sourceIDs.size(); ++index) {
                auto const now = manager.latestFrame(sourceIDs[index]);
                changes[index] += now != last[index];
                last[index] = now;
                allMoved = allMoved && changes[index] >= 5;
            }
            return allMoved;
        },
        kPatience);
}

class CapturePipelineEncodingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(initialiseGStreamer(logSyphonLineToStandardError));
        folder = std::filesystem::temp_directory_path() / ("capture-encoding-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        // One picture of colour bars and a moving ball, as a capture card's YUY2 and a decoder's I420 give it.
        for (auto const* format : { "YUY2", "I420" }) {
            runToEnd(std::string("videotestsrc num-buffers=1 pattern=smpte100 ! video/x-raw,format=") + format
                + ",width=1920,height=1080 ! filesink location=" + (folder / format).string());
        }
        runToEnd("videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,width=640,height=360 ! jpegenc ! "
                 "filesink location="
            + (folder / "small.jpg").string());
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }

    static std::string rawFileSource(std::string const& format)
    {
        return "multifilesrc location=" + (folder / format).string() + " loop=true ! rawvideoparse format="
            + (format == "YUY2" ? "yuy2" : "i420") + " width=1920 height=1080 framerate=30/1 ! clocksync";
    }

    /// A manager over the pipelines, started; `runtime` is left pointing at its runtime.
    std::shared_ptr<SourceManager> makeManager(std::vector<VideoPipelineSetting> pipelines, CaptureTiming timing = {})
    {
        GStreamerSyphonRuntime::Options options;
        options.pipelines = std::move(pipelines);
        options.log = [this](std::string const& line) {
            std::lock_guard lock(m_logMutex);
            m_logged.push_back(line);
        };
        auto owned = std::make_unique<GStreamerSyphonRuntime>(std::move(options));
        runtime = owned.get();
        auto manager = SourceManager::create(4777, "127.0.0.1", std::move(owned), {}, std::move(timing));
        manager->start();
        return manager;
    }

    /// The source's first frame after activation, decoded.
    static std::optional<DecodedJPEG> firstFrame(SourceManager& manager, std::string const& name)
    {
        auto const id = GStreamerSyphonRuntime::pipelineSourceID(name);
        manager.activate(id);
        SharedBytes frame;
        eventually([&] { return (frame = manager.latestFrame(id)) != nullptr; }, kPatience);
        return frame ? decodeJPEG(*frame) : std::nullopt;
    }

    static BridgeSource sourceNamed(SourceManager& manager, std::string const& name)
    {
        for (auto const& source : manager.allSources()) {
            if (source.name == name)
                return source;
        }
        return {};
    }

    static inline std::filesystem::path folder;
    /// What the runtime logged so far (it logs on the capture queue).
    std::vector<std::string> logged() const
    {
        std::lock_guard lock(m_logMutex);
        return m_logged;
    }

    GStreamerSyphonRuntime* runtime = nullptr;

private:
    mutable std::mutex m_logMutex;
    std::vector<std::string> m_logged;
};

} // namespace

TEST_F(CapturePipelineEncodingTest, YUVFramesMatchTheBGRxPathWithinTheEncodersTolerance)
{
    auto const manager = makeManager({
        { "BGRx", rawFileSource("YUY2") + " ! videoconvert ! video/x-raw,format=BGRx" },
        { "YUY2", rawFileSource("YUY2") },
        { "I420", rawFileSource("I420") },
    });
    auto const reference = firstFrame(*manager, "BGRx");
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->width, 1600);
    EXPECT_EQ(reference->height, 900);
    for (auto const* format : { "YUY2", "I420" }) {
        SCOPED_TRACE(format);
        auto const frame = firstFrame(*manager, format);
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->width, 1600);
        ASSERT_EQ(frame->height, 900);
        // Quality 64 alone moves these bars and edges by about 2 levels on average; a wrong plane, order or
        // range would move them by tens.
        EXPECT_LT(meanDifference(*frame, *reference), 4.0);
        auto const listed = sourceNamed(*manager, format);
        EXPECT_EQ(listed.width, 1920) << "the source's own size, not the JPEG's";
        EXPECT_EQ(listed.height, 1080);
    }
    EXPECT_TRUE(logged().empty()) << ::testing::PrintToString(logged());
}

TEST_F(CapturePipelineEncodingTest, AJPEGWithinTheLimitIsServedAsItCameAndALargerOneIsReduced)
{
    auto const manager = makeManager({
        { "Still",
            "multifilesrc location=" + (folder / "small.jpg").string()
                + " loop=true caps=image/jpeg,framerate=30/1 ! clocksync" },
        { "Large", "videotestsrc is-live=true ! video/x-raw,width=2400,height=1350,framerate=30/1 ! jpegenc" },
    });
    auto const id = GStreamerSyphonRuntime::pipelineSourceID("Still");
    manager->activate(id);
    ASSERT_TRUE(eventually([&] { return manager->latestFrame(id) != nullptr; }, kPatience));
    EXPECT_EQ(*manager->latestFrame(id), fileBytes(folder / "small.jpg")) << "byte for byte";

    auto const large = firstFrame(*manager, "Large");
    ASSERT_TRUE(large);
    EXPECT_EQ(large->width, 1600);
    EXPECT_EQ(large->height, 900);
    EXPECT_EQ(sourceNamed(*manager, "Large").width, 2400);
    EXPECT_TRUE(logged().empty()) << ::testing::PrintToString(logged());
}

TEST_F(CapturePipelineEncodingTest, TransparentSourcesAreLaidOnBlack)
{
    // Red at alpha 0 in each format with alpha: what shows is black, not red.
    auto const transparentRed = [](char const* format) {
        return std::string("videotestsrc is-live=true pattern=solid-color foreground-color=0x00ff0000 ! "
                           "video/x-raw,width=64,height=48,framerate=30/1,format=")
            + format;
    };
    auto const manager = makeManager(
        { { "BGRA", transparentRed("BGRA") }, { "ARGB", transparentRed("ARGB") }, { "AYUV", transparentRed("AYUV") } });
    for (auto const* format : { "BGRA", "ARGB", "AYUV" }) {
        SCOPED_TRACE(format);
        auto const frame = firstFrame(*manager, format);
        ASSERT_TRUE(frame);
        auto const* centre = frame->pixel(32, 24);
        EXPECT_LT(centre[0], 16);
        EXPECT_LT(centre[1], 16);
        EXPECT_LT(centre[2], 16);
    }
}

TEST_F(CapturePipelineEncodingTest, ABlockedPipelineDoesNotHoldUpAnotherSource)
{
    // Each buffer of "Stalled" sleeps 2.5 s in its streaming thread, so stopping it waits that long.
    auto const manager = makeManager({
        { "Steady", "videotestsrc is-live=true ! video/x-raw,width=64,height=48,framerate=30/1" },
        { "Stalled",
            "videotestsrc is-live=true ! video/x-raw,width=64,height=48,framerate=30/1 ! "
            "identity sleep-time=2500000" },
    });
    auto const steady = GStreamerSyphonRuntime::pipelineSourceID("Steady");
    auto const stalled = GStreamerSyphonRuntime::pipelineSourceID("Stalled");
    manager->activate(stalled);
    manager->activate(steady);
    ASSERT_TRUE(eventually([&] { return manager->latestFrame(steady) != nullptr; }, kPatience));
    ASSERT_TRUE(eventually([&] { return runtime->runningPipelineCount() == 2; }, kPatience));

    // Its viewer leaves: its teardown now waits for the sleeping thread, and the steady source goes on meanwhile.
    manager->deactivate(stalled);
    ASSERT_TRUE(eventually([&] { return runtime->retiringPipelineCount() == 1; }, kPatience));
    // The test pattern, drawn on the capture queue where the teardown used to run, goes on as well.
    std::string const testPattern(SourceManager::kTestSourceID);
    manager->activate(testPattern);
    ASSERT_TRUE(eachKeepsMoving(*manager, { steady, testPattern }));
    EXPECT_EQ(runtime->retiringPipelineCount(), 1u) << "five frames of each came within the teardown";
    EXPECT_TRUE(eventually([&] { return !sourceNamed(*manager, "Stalled").connected; }, kPatience))
        << "it never gave a frame: not connected from the first refresh after its start";
    EXPECT_TRUE(sourceNamed(*manager, "Steady").connected);
    manager->stop();
}

TEST_F(CapturePipelineEncodingTest, APipelineThatFailsIsNotConnected)
{
    auto const manager = makeManager({ { "Ends",
        "videotestsrc is-live=true num-buffers=3 ! "
        "video/x-raw,width=64,height=48,framerate=30/1" } });
    manager->activate(GStreamerSyphonRuntime::pipelineSourceID("Ends"));
    ASSERT_TRUE(eventually([&] { return logged().size() == 1; }, kPatience));
    EXPECT_EQ(logged()[0], "Video source \"Ends\" stopped: the stream ended");
    EXPECT_TRUE(eventually([&] { return !sourceNamed(*manager, "Ends").connected; }, kPatience))
        << "listed as not connected from the next refresh";
    manager->stop();
}

namespace {

/// A capture timer that never fires: the capture tick does not run.
class StoppedTimer final : public DeadlineTimer {
public:
    void waitUntil(std::uint64_t, std::function<void()>) override { }
    void cancel() override { }
};

/// A loopback port nothing listens on: bound once, then let go.
int closedPort()
{
    auto const descriptor = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    close(descriptor);
    return ntohs(address.sin_port);
}

std::string const kLiveSmall = "videotestsrc is-live=true ! video/x-raw,width=64,height=48,framerate=30/1";

} // namespace

TEST_F(CapturePipelineEncodingTest, AFrameReachesItsViewerWithTheCaptureTickStopped)
{
    auto const manager = makeManager({ { "Live", kLiveSmall } },
        CaptureTiming { systemMonotonicNanos,
            [](asio::io_context&) -> std::unique_ptr<DeadlineTimer> { return std::make_unique<StoppedTimer>(); } });
    auto const id = GStreamerSyphonRuntime::pipelineSourceID("Live");
    manager->activate(id);
    ASSERT_TRUE(eventually([&] { return manager->latestFrame(id) != nullptr; }, kPatience));
    auto const first = manager->latestFrame(id);
    EXPECT_TRUE(eventually([&] { return manager->latestFrame(id) != first; }, kPatience)) << "and every one after it";
    manager->stop();
}

TEST_F(CapturePipelineEncodingTest, EachPipelineIsTriedOnceAndOnlyOneThatGaveAFrameIsConnected)
{
    auto const unreachable = "tcpclientsrc host=127.0.0.1 port=" + std::to_string(closedPort()) + " ! jpegdec";
    auto const manager = makeManager({ { "Works", kLiveSmall }, { "Unreachable", unreachable } });
    EXPECT_FALSE(sourceNamed(*manager, "Works").connected) << "not before it has shown that it works";
    EXPECT_TRUE(eventually([&] { return sourceNamed(*manager, "Works").connected; }, kPatience));
    ASSERT_TRUE(eventually([&] { return logged().size() == 1; }, kPatience));
    EXPECT_EQ(logged()[0].rfind("Video source \"Unreachable\" stopped: ", 0), 0u) << logged()[0];
    EXPECT_TRUE(eventually([&] { return runtime->runningPipelineCount() == 0; }, kPatience))
        << "both trials are over and nobody watches";
    EXPECT_FALSE(sourceNamed(*manager, "Unreachable").connected);
    EXPECT_EQ(manager->latestFrame(GStreamerSyphonRuntime::pipelineSourceID("Works")), nullptr)
        << "a trial serves no frame";
    EXPECT_EQ(logged().size(), 1u) << "a failed trial is not retried";
    manager->stop();
}

TEST_F(CapturePipelineEncodingTest, AStartThatBlocksHoldsUpNothingElse)
{
    auto const fifo = folder / ("fifo-" + std::to_string(getpid()));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto const manager
        = makeManager({ { "Blocked", "filesrc location=" + fifo.string() + " ! jpegdec" }, { "Steady", kLiveSmall } });
    auto const steady = GStreamerSyphonRuntime::pipelineSourceID("Steady");
    std::string const testPattern(SourceManager::kTestSourceID);
    manager->activate(GStreamerSyphonRuntime::pipelineSourceID("Blocked"));
    manager->activate(steady);
    manager->activate(testPattern);
    EXPECT_TRUE(eachKeepsMoving(*manager, { steady, testPattern }));
    EXPECT_FALSE(sourceNamed(*manager, "Blocked").connected);
    manager->stop();
    // A writer that comes and goes lets the start end, so that its thread does too.
    auto const writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        close(writer);
    EXPECT_TRUE(eventually([&] { return runtime->retiringPipelineCount() == 0; }, kPatience));
}

TEST_F(CapturePipelineEncodingTest, PipelinesEndingInRawVideoOrInJPEGGiveFrames)
{
    // The README's examples, with stand-ins where they need a device or a network: a camera's MJPEG mode, a network
    // camera's multipart JPEG, a decoded stream, raw video.
    auto const manager = makeManager({
        { "Camera MJPEG",
            "videotestsrc is-live=true ! video/x-raw,width=128,height=72,framerate=30/1 ! jpegenc ! "
            "image/jpeg,width=128,height=72,framerate=30/1" },
        { "Multipart JPEG",
            "videotestsrc is-live=true ! video/x-raw,width=128,height=72,framerate=30/1 ! jpegenc ! "
            "multipartmux ! multipartdemux ! image/jpeg" },
        { "Decoded",
            "videotestsrc is-live=true ! video/x-raw,width=128,height=72,framerate=30/1 ! jpegenc ! "
            "decodebin" },
        { "Raw", "videotestsrc is-live=true ! video/x-raw,width=128,height=72,framerate=30/1" },
    });
    for (auto const* name : { "Camera MJPEG", "Multipart JPEG", "Decoded", "Raw" }) {
        SCOPED_TRACE(name);
        auto const frame = firstFrame(*manager, name);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width, 128);
        EXPECT_EQ(frame->height, 72);
    }
    EXPECT_TRUE(logged().empty()) << ::testing::PrintToString(logged());
    manager->stop();
}
