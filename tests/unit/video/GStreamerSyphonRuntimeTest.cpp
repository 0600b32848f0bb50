/*
 * Runs the GStreamer capture runtime on real pipelines of test pictures and checks what it lists,
 * starts, hands over, logs and releases. The fixture's makeRuntime wires a runtime to a log, a
 * clock moved by hand and a recorder whose stub encoder counts frames instead of compressing them.
 * Frames arrive on other threads, so the tests poll, mostly calling superviseSources as they do:
 * that call connects a watched source, notices that it ended and restarts it. Thread names and
 * descriptor counts from /proc show whether a stopped pipeline is really gone. A fake monitor
 * plays the part of cameras that are plugged in and pulled out.
 */
#include "GStreamerSyphonRuntime.h"

#include "Eventually.h"
#include "GStreamerSample.h"
#include "SystemSyphonRuntime.h"
#include "video/SourceManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>
#include <unistd.h>

using namespace bridge;
using namespace std::chrono_literals;

namespace {

/// Polls for at most ten seconds: the first pipeline may wait for the plugin scan.
bool eventually(std::function<bool()> const& condition)
{
    // Qualified, so that this calls the shared helper with its time limit and not itself.
    return bridge::testing::eventually(condition, 10s);
}

/// The names of this process's threads that GStreamer runs for elements ("videotestsrc0:src") or keeps in
/// its pool between tasks, and those that start and stop pipelines.
std::vector<std::string> gstreamerThreadNames()
{
    std::vector<std::string> names;
    std::error_code error;
    // With an error code the iterator does not throw when the directory cannot be opened; the
    // result is then an empty list.
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        // A thread may end between the listing and this read. Its name then stays empty and
        // matches none of the patterns.
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // Linux keeps at most 15 characters of a thread's name, so "videotestsrc0:src" reads
        // "videotestsrc0:s" here. That is why a colon anywhere is enough, and why the comparisons
        // of whole names need names that short.
        if (name.find(':') != std::string::npos || name.rfind("pool-", 0) == 0
            || name == CapturePipeline::kTeardownThreadName || name == CapturePipeline::kStartThreadName)
            names.push_back(name);
    }
    return names;
}

// The count includes the descriptor that the listing itself opens. That is the same in each call,
// so counts can be compared with each other but not taken as exact.
std::size_t openDescriptorCount()
{
    std::error_code error;
    auto const entries = std::filesystem::directory_iterator("/proc/self/fd", error);
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// Collects log lines that may come from several threads. Lines and mutex are held by shared
// pointers, so a sink stays valid even if it outlives this object, and copies share one list.
struct LogLines {
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();

    SyphonLogSink sink() const
    {
        return [lines = lines, mutex = mutex](std::string const& line) {
            std::lock_guard lock(*mutex);
            lines->push_back(line);
        };
    }
    // Returns a copy made under the lock, so a test can go through it while further lines arrive.
    std::vector<std::string> all() const
    {
        std::lock_guard lock(*mutex);
        return *lines;
    }
    std::size_t countStartingWith(std::string const& prefix) const
    {
        auto const copy = all();
        return static_cast<std::size_t>(
            std::count_if(copy.begin(), copy.end(), [&](auto const& line) { return line.rfind(prefix, 0) == 0; }));
    }
};

/// A monotonic clock the test moves by hand.
struct ManualMonotonicClock {
    // Starts at 5 seconds, in nanoseconds, and stands still until advance is called. A waiting
    // time measured with it cannot run out by itself, however slow the machine is.
    std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(5'000'000'000);
    std::function<std::uint64_t()> function() const
    {
        return [now = now] { return now->load(); };
    }
    void advance(std::chrono::nanoseconds by) const { now->fetch_add(static_cast<std::uint64_t>(by.count())); }
};

/// A device monitor whose devices the test sets; each device's source is a test picture of its own size.
class FakeCaptureDeviceMonitor final : public CaptureDeviceMonitor {
public:
    struct Device {
        CaptureDevice listed;
        int width = 64;
        int height = 48;
        bool fasterAsJPEG = false; // a USB camera: its size at 30 fps only as MJPEG
    };

    void setDevices(std::vector<Device> devices)
    {
        // Tests change the devices while a running source manager may be listing them from another
        // thread.
        std::lock_guard lock(m_mutex);
        m_devices = std::move(devices);
    }

    std::vector<CaptureDevice> devices() override
    {
        std::lock_guard lock(m_mutex);
        std::vector<CaptureDevice> listed;
        for (auto const& device : m_devices)
            listed.push_back(device.listed);
        return listed;
    }

    GstElement* makeSourceElement(std::string const& id) override
    {
        // An id that is not in the list, such as that of an unplugged device, gives null, and the
        // runtime then cannot connect it.
        auto const device = find(id);
        if (!device)
            return nullptr;
        // The source is live, so it delivers at its frame rate as a camera would. For a device
        // faster as MJPEG the encoder at the end makes the bin give JPEGs.
        auto const description = "videotestsrc is-live=true ! capsfilter caps=video/x-raw,width="
            + std::to_string(device->width) + ",height=" + std::to_string(device->height) + ",framerate=30/1"
            + (device->fasterAsJPEG ? " ! jpegenc" : "");
        // TRUE gives the bin a pad of its own for the output left unlinked, so that it can be
        // linked like a single element.
        return gst_parse_bin_from_description(description.c_str(), TRUE, nullptr);
    }

    GstCaps* deviceCaps(std::string const& id) override
    {
        auto const device = find(id);
        // Null caps mean that nothing is known of the modes, and the device is captured as it
        // comes.
        if (!device || !device->fasterAsJPEG)
            return nullptr;
        auto const size = ",width=" + std::to_string(device->width) + ",height=" + std::to_string(device->height);
        // Both modes have the same size, but raw frames come at 5 per second and JPEGs at 30,
        // which makes preferredJPEGMode choose JPEG. The caller owns the returned caps.
        auto const modes = "video/x-raw,format=YUY2" + size + ",framerate=5/1; image/jpeg" + size + ",framerate=30/1";
        return gst_caps_from_string(modes.c_str());
    }

private:
    // GStreamer is called outside the lock, which its own locks would otherwise nest with.
    std::optional<Device> find(std::string const& id)
    {
        // A copy is returned, so nothing refers into m_devices once the lock is released.
        std::lock_guard lock(m_mutex);
        for (auto const& device : m_devices) {
            if (device.listed.id == id)
                return device;
        }
        return std::nullopt;
    }

    std::mutex m_mutex;
    std::vector<Device> m_devices;
};

/// Records the frames a runtime hands over: every frame is "encoded" as a few bytes that say its size.
class FrameRecorder {
public:
    struct Frame {
        int width = 0;
        int height = 0;
        std::uint64_t arrivedAtNanos = 0;
        FrameLayout layout = FrameLayout::BGRX;
    };

    // Must come before the first connect, or early frames would go unrecorded. Both callbacks hold
    // the state by shared pointer, so a pipeline thread may still call them after the recorder
    // itself is gone.
    void attach(SyphonRuntime& runtime)
    {
        runtime.encodeFramesOnArrival(
            [state = m_state](std::string const&) { return std::make_unique<Encoder>(state); },
            [state = m_state](std::string const& id, EncodedFrame frame) {
                std::lock_guard lock(state->mutex);
                // An encoded frame does not carry the layout it came from, so the one last seen by
                // the encoder is stored. It belongs to this frame as long as a single source is
                // running.
                state->frames[id].push_back({ static_cast<int>(frame.width), static_cast<int>(frame.height),
                    frame.arrivedAtNanos, state->lastLayout.load() });
            });
    }
    // An id without frames gives 0, and looking it up with find adds no entry to the map.
    std::size_t count(std::string const& id) const
    {
        std::lock_guard lock(m_state->mutex);
        auto const found = m_state->frames.find(id);
        return found == m_state->frames.end() ? 0 : found->second.size();
    }
    std::optional<Frame> last(std::string const& id) const
    {
        std::lock_guard lock(m_state->mutex);
        auto const found = m_state->frames.find(id);
        if (found == m_state->frames.end() || found->second.empty())
            return std::nullopt;
        return found->second.back();
    }
    // Counts calls of the encoder for all sources together, whereas count() tells how many results
    // were handed over for one.
    int encoded() const { return m_state->encoded.load(); }

private:
    struct State {
        std::mutex mutex;
        std::map<std::string, std::vector<Frame>> frames;
        std::atomic<int> encoded { 0 };
        std::atomic<FrameLayout> lastLayout { FrameLayout::BGRX };
    };
    class Encoder final : public FrameEncoder {
    public:
        explicit Encoder(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {
        }
        std::optional<EncodedFrame> encode(VideoFrame const& frame) override
        {
            ++m_state->encoded;
            // Set without the mutex, which is why the field is atomic.
            m_state->lastLayout = frame.layout;
            EncodedFrame encoded;
            // Four bytes that are no real JPEG. That is enough because these tests compare sizes,
            // counts and pointers and never decode.
            encoded.jpeg = std::make_shared<std::vector<std::uint8_t> const>(4, std::uint8_t { 0xff });
            encoded.width = frame.width;
            encoded.height = frame.height;
            return encoded;
        }

    private:
        std::shared_ptr<State> m_state;
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A live source keeps pace with the clock, so this gives about 30 frames a second for as long as
// it runs.
std::string const kLivePicture = "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=30/1";

class GStreamerSyphonRuntimeTest : public ::testing::Test {
protected:
    // Runs once for each test suite, and the parameterised fixtures below inherit it. Initialising
    // GStreamer therefore has to bear being asked for several times in one process.
    static void SetUpTestSuite() { ASSERT_TRUE(initialiseGStreamer(logSyphonLineToStandardError)); }

    // Without a monitor the runtime lists pipelines alone. The recorder is attached before the
    // runtime is returned, so no test can connect too early.
    std::unique_ptr<GStreamerSyphonRuntime> makeRuntime(
        std::vector<VideoPipelineSetting> pipelines, std::unique_ptr<CaptureDeviceMonitor> monitor = nullptr)
    {
        GStreamerSyphonRuntime::Options options;
        options.pipelines = std::move(pipelines);
        options.deviceMonitor = std::move(monitor);
        options.log = log.sink();
        options.monotonicNanos = clock.function();
        auto runtime = std::make_unique<GStreamerSyphonRuntime>(std::move(options));
        frames.attach(*runtime);
        return runtime;
    }

    /// Looks after the watched source as the capture ticks do until a frame newer than those so far comes.
    std::optional<FrameRecorder::Frame> nextFrame(SyphonRuntime& runtime, std::string const& id)
    {
        // The result is the newest frame at the time of return, which need not be the first new
        // one. The count is read again after the wait instead of trusting its result, so a frame
        // that comes just at the time limit still counts.
        auto const before = frames.count(id);
        eventually([&] {
            runtime.superviseSources({ id });
            return frames.count(id) > before;
        });
        return frames.count(id) > before ? frames.last(id) : std::nullopt;
    }

    // These outlive the runtimes, which are locals of the test bodies and so are destroyed before
    // the fixture.
    FrameRecorder frames;
    LogLines log;
    ManualMonotonicClock clock;
};

} // namespace

TEST_F(GStreamerSyphonRuntimeTest, PipelinesAreListedInTheirOrderAndUnusableOnesOnlyLogged)
{
    // Of six settings two are listed: the first "Stage camera" and the nameless one, which becomes
    // "Untitled Pipeline". Three descriptions do not work, and the second "Stage camera" is passed
    // over although its description differs.
    auto const runtime = makeRuntime({
        { "Stage camera", kLivePicture },
        { "Unknown element", "nosuchelement ! videoconvert" },
        { "Ends in a sink", "videotestsrc ! fakesink" },
        { "", "videotestsrc" },
        { "Stage camera", "videotestsrc pattern=ball" },
        { "Unclosed caps", "videotestsrc ! video/x-raw,width=" },
    });
    EXPECT_TRUE(runtime->isAvailable());
    EXPECT_EQ(runtime->frameworkPath(), "");
    // Not connected before they have shown that they give frames.
    std::vector<SyphonSourceRecord> const expected = {
        { "pipeline:Stage camera", "Stage camera", "GStreamer", false },
        { "pipeline:Untitled Pipeline", "Untitled Pipeline", "GStreamer", false },
    };
    EXPECT_EQ(runtime->availableSources(), expected);
    EXPECT_EQ(runtime->availableSources(), expected) << "the same ids every time";

    auto const lines = log.all();
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Video pipeline \"Unknown element\" could not be used: no element \"nosuchelement\"");
    // Only the start is compared here and for the unclosed caps; the reason that follows is left
    // open.
    EXPECT_EQ(lines[1].rfind("Video pipeline \"Ends in a sink\" could not be used: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "Video pipeline \"Stage camera\" is named twice; only the first is listed");
    EXPECT_EQ(lines[3].rfind("Video pipeline \"Unclosed caps\" could not be used: ", 0), 0u) << lines[3];

    EXPECT_FALSE(runtime->connectSourceID("pipeline:Unknown element"));
    EXPECT_FALSE(runtime->latestTextureForSourceID("pipeline:Unknown element"));
    EXPECT_EQ(runtime->runningPipelineCount(), 0u) << "listing starts nothing";
    EXPECT_EQ(log.all().size(), 4u) << "each is logged once";
}

TEST_F(GStreamerSyphonRuntimeTest, CapturesOnlyWhileConnectedAndHandsEveryFrameOver)
{
    auto const runtime = makeRuntime({ { "Camera", kLivePicture } });
    std::string const id = "pipeline:Camera";
    // Thread names are counted for the whole process, so pipelines of earlier tests must have
    // ended before this one's can be judged.
    ASSERT_TRUE(eventually([] { return gstreamerThreadNames().empty(); }))
        << ::testing::PrintToString(gstreamerThreadNames());

    ASSERT_TRUE(runtime->connectSourceID(id));
    EXPECT_TRUE(runtime->connectSourceID(id)) << "a second connect keeps the one pipeline";
    EXPECT_EQ(runtime->runningPipelineCount(), 1u);
    auto const frame = nextFrame(*runtime, id);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 320);
    EXPECT_EQ(frame->height, 240);
    EXPECT_GT(frame->arrivedAtNanos, 0u) << "stamped when it reached the sink";
    EXPECT_TRUE(runtime->availableSources()[0].connected) << "connected from its first frame";
    EXPECT_FALSE(runtime->latestTextureForSourceID(id)) << "frames are handed over, never fetched";

    runtime->disconnectSourceID(id);
    EXPECT_EQ(runtime->runningPipelineCount(), 0u);
    // Taken once the disconnect has returned. The wait for the threads to end then gives a late
    // frame time to show itself before the counts are compared.
    auto const afterDisconnect = frames.count(id);
    EXPECT_TRUE(eventually([] { return gstreamerThreadNames().empty(); }))
        << ::testing::PrintToString(gstreamerThreadNames());
    EXPECT_EQ(frames.count(id), afterDisconnect) << "nothing handed over once let go";

    // No connect comes before this: superviseSources inside nextFrame makes the connection.
    EXPECT_TRUE(nextFrame(*runtime, id)) << "a watched source connects on demand";
    runtime->disconnectAll();
    EXPECT_EQ(runtime->runningPipelineCount(), 0u);
    EXPECT_TRUE(eventually([] { return gstreamerThreadNames().empty(); }));
    EXPECT_TRUE(log.all().empty()) << ::testing::PrintToString(log.all());
}

TEST_F(GStreamerSyphonRuntimeTest, ReleasingTheRuntimeStopsItsPipelines)
{
    auto runtime = makeRuntime({ { "A", kLivePicture }, { "B", kLivePicture } });
    ASSERT_TRUE(nextFrame(*runtime, "pipeline:A"));
    ASSERT_TRUE(nextFrame(*runtime, "pipeline:B"));
    // Looking after B alone has left A running, so both are there for the destructor to stop.
    EXPECT_EQ(runtime->runningPipelineCount(), 2u);
    runtime.reset();
    EXPECT_TRUE(eventually([] { return gstreamerThreadNames().empty(); }))
        << ::testing::PrintToString(gstreamerThreadNames());
}

// One way for a running pipeline to end; logged is the text that must follow "stopped: ".
struct RunTimeFailureCase {
    char const* name;
    char const* description;
    char const* logged;
};

void PrintTo(RunTimeFailureCase const& row, std::ostream* stream)
{
    *stream << row.name;
}

// The base fixture already derives from Test, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base.
class GStreamerRunTimeFailureTest
    : public GStreamerSyphonRuntimeTest
    , public ::testing::WithParamInterface<RunTimeFailureCase> { };

TEST_P(GStreamerRunTimeFailureTest, IsDroppedLoggedOnceAndRestartedAtMostOnceASecond)
{
    auto const runtime = makeRuntime({ { "Flaky", GetParam().description } });
    std::string const id = "pipeline:Flaky";
    std::string const logged = std::string("Video source \"Flaky\" stopped: ") + GetParam().logged;
    // Three failures in a row, but a single line is expected at the end: a source that fails again
    // for the same reason is not logged again.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // From the second round on the pipeline is already running, restarted by nextFrame at the
        // end of the round before. It still has most of its 15 frames to give, so the count can
        // rise once more.
        auto const before = frames.count(id);
        // The ticks look after it until the pipeline has given its few frames and failed.
        ASSERT_TRUE(eventually([&] {
            runtime->superviseSources({ id });
            return runtime->runningPipelineCount() == 0;
        }));
        EXPECT_GT(frames.count(id), before) << "frames came before the failure";
        // The clock stands still, so these ticks all fall within the same second, however long
        // they really take.
        for (int tick = 0; tick < 20; ++tick)
            runtime->superviseSources({ id });
        EXPECT_EQ(runtime->runningPipelineCount(), 0u) << "not restarted within its second";
        EXPECT_FALSE(runtime->availableSources()[0].connected) << "not connected since it failed";
        // Exactly one second, which also fixes the boundary: a restart is due when the full second
        // is reached, not after it.
        clock.advance(1s);
        EXPECT_TRUE(nextFrame(*runtime, id)) << "recovers once the second is over";
    }
    EXPECT_EQ(log.all(), std::vector<std::string> { logged });
    // The last round leaves a restarted pipeline behind.
    runtime->disconnectAll();
}

// Half a second of live frames before the failure, so that even a slow (sanitised, loaded) poll sees one.
constexpr RunTimeFailureCase kRunTimeFailures[] = {
    { "Error", "videotestsrc is-live=true ! video/x-raw,width=64,height=48,framerate=30/1 ! identity error-after=15",
        "Failed after iterations as requested." },
    { "EndOfStream", "videotestsrc is-live=true num-buffers=15 ! video/x-raw,width=64,height=48,framerate=30/1",
        "the stream ended" },
};

INSTANTIATE_TEST_SUITE_P(Cases, GStreamerRunTimeFailureTest, ::testing::ValuesIn(kRunTimeFailures),
    [](auto const& row) { return std::string(row.param.name); });

struct SourceThatIsNotLiveCase {
    char const* name;
    char const* description;
};

class GStreamerSourceThatIsNotLiveTest
    : public GStreamerSyphonRuntimeTest
    , public ::testing::WithParamInterface<SourceThatIsNotLiveCase> { };

// A file plays at its own rate: a source that is not live waits for the sink's clock instead of racing through its
// frames and dropping all but a few.
TEST_P(GStreamerSourceThatIsNotLiveTest, GivesEveryFrameToTheEncoder)
{
    auto const runtime = makeRuntime({ { "File", GetParam().description } });
    std::string const id = "pipeline:File";
    ASSERT_TRUE(runtime->connectSourceID(id));
    // The end is noticed when the runtime next looks at the pipeline, as the capture ticks do.
    ASSERT_TRUE(eventually([&] {
        runtime->superviseSources({ id });
        return !log.all().empty();
    }));
    EXPECT_EQ(log.all(), std::vector<std::string> { "Video source \"File\" stopped: the stream ended" });
    // Counts encoder calls, one for each of the 20 buffers that the source makes before it ends.
    // Fewer would mean that frames were dropped on the way.
    EXPECT_EQ(frames.encoded(), 20);
    runtime->disconnectAll();
}

// Neither source is live. At 100 frames a second, 20 frames last 0.2 seconds, and the second case
// sends compressed frames down the same way.
constexpr SourceThatIsNotLiveCase kSourcesThatAreNotLive[] = {
    { "RawFrames", "videotestsrc num-buffers=20 ! video/x-raw,width=64,height=48,framerate=100/1" },
    { "JPEGFrames", "videotestsrc num-buffers=20 ! video/x-raw,width=64,height=48,framerate=100/1 ! jpegenc" },
};

INSTANTIATE_TEST_SUITE_P(Cases, GStreamerSourceThatIsNotLiveTest, ::testing::ValuesIn(kSourcesThatAreNotLive),
    [](auto const& row) { return std::string(row.param.name); });

TEST_F(GStreamerSyphonRuntimeTest, DevicesComeFromTheMonitorBeforeThePipelines)
{
    auto monitor = std::make_unique<FakeCaptureDeviceMonitor>();
    // The runtime takes the monitor over; this pointer stays usable for as long as the runtime
    // lives.
    auto* devices = monitor.get();
    devices->setDevices({
        { { "device:Video4Linux:pci-0000:00:14.0-usb-0:1:1.0", "USB Capture HDMI", "Video4Linux" }, 640, 360 },
        { { "device:PipeWire:/camera", "Integrated Camera", "PipeWire" }, 64, 48 },
    });
    auto const runtime = makeRuntime({ { "Stage", kLivePicture } }, std::move(monitor));
    // Devices count as connected as soon as they are listed, while a pipeline has to give a frame
    // first.
    std::vector<SyphonSourceRecord> const expected = {
        { "device:Video4Linux:pci-0000:00:14.0-usb-0:1:1.0", "USB Capture HDMI", "Video4Linux", true },
        { "device:PipeWire:/camera", "Integrated Camera", "PipeWire", true },
        { "pipeline:Stage", "Stage", "GStreamer", false },
    };
    EXPECT_EQ(runtime->availableSources(), expected);
    EXPECT_EQ(runtime->descriptionForSourceID("device:PipeWire:/camera")->name, "Integrated Camera");

    // The two devices have different sizes, so 640 x 360 also proves that the id led to the right
    // one.
    auto const frame = nextFrame(*runtime, "device:Video4Linux:pci-0000:00:14.0-usb-0:1:1.0");
    ASSERT_TRUE(frame) << ::testing::PrintToString(log.all());
    EXPECT_EQ(frame->width, 640);
    EXPECT_EQ(frame->height, 360);

    // The first device is pulled out while its pipeline is running; the next listing must leave it
    // out at once.
    devices->setDevices({ { { "device:PipeWire:/camera", "Integrated Camera", "PipeWire" }, 64, 48 } });
    auto const afterUnplug = runtime->availableSources();
    ASSERT_EQ(afterUnplug.size(), 2u);
    EXPECT_EQ(afterUnplug[0].id, "device:PipeWire:/camera");
    runtime->disconnectAll();
    EXPECT_FALSE(runtime->connectSourceID("device:Video4Linux:pci-0000:00:14.0-usb-0:1:1.0")) << "it is gone";
    EXPECT_EQ(runtime->runningPipelineCount(), 0u);
}

TEST_F(GStreamerSyphonRuntimeTest, TheRealDeviceMonitorListsWithoutStartingAnything)
{
    // By hand, with a V4L2 device: the same listing shows it (gst-device-monitor-1.0 Video/Source shows the same).
    auto monitor = makeGStreamerDeviceMonitor();
    // The list may be empty on a machine without a camera. The loop then checks nothing, but the
    // repeated listing and the unknown id are still tested.
    auto const first = monitor->devices();
    EXPECT_EQ(monitor->devices(), first) << "stable ids and order";
    for (auto const& device : first) {
        EXPECT_EQ(device.id.rfind("device:", 0), 0u) << device.id;
        EXPECT_FALSE(device.name.empty());
    }
    EXPECT_EQ(monitor->makeSourceElement("device:none:missing"), nullptr);
}

TEST_F(GStreamerSyphonRuntimeTest, TheSourceManagerStopsAndReleasesEveryPipeline)
{
    // One life of a manager with two viewers on one source. The assertions inside leave only this
    // lambda, not the test.
    auto const cycle = [&](bool stopFirst) {
        auto manager = SourceManager::create(4777, "127.0.0.1", makeRuntime({ { "Camera", kLivePicture } }));
        manager->start();
        ASSERT_EQ(manager->allSources()[0].id, "pipeline:Camera");
        manager->activate("pipeline:Camera");
        manager->activate("pipeline:Camera");
        ASSERT_TRUE(eventually([&] { return manager->latestFrame("pipeline:Camera") != nullptr; }));
        // A trial that ended just before the viewers came may still be stopping.
        auto const sources = [] {
            auto const threads = gstreamerThreadNames();
            return std::count_if(
                threads.begin(), threads.end(), [](auto const& name) { return name.rfind("videotestsrc", 0) == 0; });
        };
        EXPECT_TRUE(eventually([&] { return sources() == 1; }))
            << "two viewers, one pipeline: " << ::testing::PrintToString(gstreamerThreadNames());
        // Without the stop, destroying the manager has to end the pipeline by itself.
        if (stopFirst) {
            manager->stop();
            EXPECT_TRUE(eventually([] { return gstreamerThreadNames().empty(); }))
                << ::testing::PrintToString(gstreamerThreadNames());
        }
        manager.reset(); // as a port change replaces the manager
    };
    ASSERT_TRUE(eventually([] { return gstreamerThreadNames().empty(); })) << "earlier pipelines have stopped";
    cycle(true); // GStreamer opens what it keeps for the process on first use
    ASSERT_TRUE(eventually([] { return gstreamerThreadNames().empty(); }));
    // The baseline is taken after a first cycle and with no pipeline thread left, so what remains
    // open belongs to the process and not to a pipeline.
    auto const descriptors = openDescriptorCount();
    for (bool const stopFirst : { true, false }) {
        SCOPED_TRACE(stopFirst);
        cycle(stopFirst);
        EXPECT_TRUE(eventually([] { return gstreamerThreadNames().empty(); }))
            << ::testing::PrintToString(gstreamerThreadNames());
        // Compared only after the threads are gone, since a pipeline still being torn down can
        // hold descriptors.
        EXPECT_EQ(openDescriptorCount(), descriptors) << "no descriptor left behind";
    }
    EXPECT_TRUE(log.all().empty()) << ::testing::PrintToString(log.all());
}

TEST_F(GStreamerSyphonRuntimeTest, ASampleThatDoesNotMapIsReleasedWithoutComplaint)
{
    // GStreamer reports misuse (unmapping what was never mapped, unreffing null) as critical warnings.
    static std::atomic<int> criticals { 0 };
    // The handler is a plain C callback without captures, so the counter has to be static; it is
    // reset in case the test runs repeatedly in one process.
    criticals = 0;
    auto const handler = g_log_set_handler(
        "GStreamer", G_LOG_LEVEL_CRITICAL, [](gchar const*, GLogLevelFlags, gchar const*, gpointer) { ++criticals; },
        nullptr);
    auto* caps = gst_caps_from_string("video/x-raw,format=BGRx,width=64,height=48,framerate=30/1");
    // A BGRx picture of this size needs 64 * 48 * 4 = 12,288 bytes, so mapping these 16 as a video
    // frame has to fail.
    auto* buffer = gst_buffer_new_allocate(nullptr, 16, nullptr); // far less than 64 x 48 pixels
    auto* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    // The sample holds its own references to buffer and caps, so the ones made here can be given
    // back at once.
    gst_buffer_unref(buffer);
    gst_caps_unref(caps);
    struct NeverCalled final : FrameEncoder {
        std::optional<EncodedFrame> encode(VideoFrame const&) override
        {
            ADD_FAILURE() << "a frame that does not map is not encoded";
            return std::nullopt;
        }
    } encoder;
    // The expected path is a failed map, no call of the encoder and an empty result. The sample
    // still belongs to the test, which releases it below.
    EXPECT_EQ(encodeSample(sample, encoder), std::nullopt);
    gst_sample_unref(sample);
    // Removed before the check, so that later tests get GStreamer's warnings in the usual way
    // again.
    g_log_remove_handler("GStreamer", handler);
    EXPECT_EQ(criticals.load(), 0);
}

TEST_F(GStreamerSyphonRuntimeTest, DevicesPreferMJPEGOnlyWhereItGivesTheLargestSizeFaster)
{
    // An expected nullopt means that the device is captured raw.
    struct Row {
        char const* name;
        char const* caps;
        std::optional<DeviceJPEGMode> expected;
    };
    // The largest size decides first, then the rate. In the fourth row raw alone reaches 1920 x
    // 1080, so it wins in spite of its 5 frames a second. In the last row both ranges start at 1,
    // so it is their upper ends, 10 against 30, that make JPEG the choice.
    Row const rows[] = {
        { "USB camera: 1080p30 only as MJPEG",
            "video/x-raw,format=YUY2,width=1920,height=1080,framerate=5/1; "
            "video/x-raw,format=YUY2,width=640,height=480,framerate={ 30/1, 15/1 }; "
            "image/jpeg,width=1920,height=1080,framerate={ 30/1, 15/1 }; "
            "image/jpeg,width=640,height=480,framerate=30/1",
            DeviceJPEGMode { 1920, 1080 } },
        { "Capture card: raw only", "video/x-raw,format=YUY2,width=1920,height=1080,framerate=60/1", std::nullopt },
        { "Both as fast: raw",
            "video/x-raw,format=NV12,width=1280,height=720,framerate=30/1; "
            "image/jpeg,width=1280,height=720,framerate=30/1",
            std::nullopt },
        { "MJPEG faster but smaller than raw's largest",
            "video/x-raw,format=YUY2,width=1920,height=1080,framerate=5/1; "
            "image/jpeg,width=1280,height=720,framerate=30/1",
            std::nullopt },
        { "A rate range",
            "video/x-raw,format=YUY2,width=1920,height=1080,framerate=[ 1/1, 10/1 ]; "
            "image/jpeg,width=1920,height=1080,framerate=[ 1/1, 30/1 ]",
            DeviceJPEGMode { 1920, 1080 } },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        auto* caps = gst_caps_from_string(row.caps);
        ASSERT_NE(caps, nullptr);
        // The caps are only read; this test still owns them and releases them in the next step.
        EXPECT_EQ(preferredJPEGMode(caps), row.expected);
        gst_caps_unref(caps);
    }
    // Null is what the fake monitor returns for a device with no caps to tell, so it has to mean
    // no preference.
    EXPECT_EQ(preferredJPEGMode(nullptr), std::nullopt);
}

TEST_F(GStreamerSyphonRuntimeTest, AWatchedDeviceThatIsUnpluggedStopsCapturingAtTheNextListing)
{
    auto monitor = std::make_unique<FakeCaptureDeviceMonitor>();
    auto* devices = monitor.get();
    CaptureDevice const camera { "device:Video4Linux:usb-1", "USB Capture HDMI", "Video4Linux" };
    devices->setDevices({ { camera, 64, 48 } });
    auto owned = makeRuntime({}, std::move(monitor));
    // Kept to count pipelines after the runtime has moved into the manager, which holds it until
    // the end of the test.
    auto* runtime = owned.get();
    auto const manager = SourceManager::create(4777, "127.0.0.1", std::move(owned));
    manager->start();
    manager->activate(camera.id);
    ASSERT_TRUE(eventually([&] { return manager->latestFrame(camera.id) != nullptr; }));

    devices->setDevices({});
    // The manager adds a test pattern of its own to the sources, so 1 means that the device has
    // left the list.
    EXPECT_TRUE(eventually([&] { return manager->allSources().size() == 1; })) << "only the test pattern is left";
    EXPECT_TRUE(eventually([&] { return runtime->runningPipelineCount() == 0; }))
        << "its pipeline ends although its viewer stays";
    EXPECT_EQ(manager->activationCount(camera.id), 1);

    // The same id comes back, and the activation made at the start still stands for it.
    devices->setDevices({ { camera, 64, 48 } });
    // The manager may still hold a frame from before the unplugging. A frame counts as new only if
    // it is a different object.
    auto const before = manager->latestFrame(camera.id);
    EXPECT_TRUE(eventually([&] {
        auto const now = manager->latestFrame(camera.id);
        return now && now != before;
    })) << "plugged in again, it captures without a new activation";
    manager->stop();
}

TEST(SystemSyphonRuntime, TriesTheVariableFirstAndLogsToStandardError)
{
    // The process id keeps test runs at the same time from sharing the file.
    auto const file = std::filesystem::temp_directory_path() / ("Syphon-" + std::to_string(getpid()));
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // anything tries to load it.
    std::ofstream(file) << "not a shared object\n";
    auto const* previous = std::getenv("SYPHON_FRAMEWORK_PATH");
    // Copied because setenv may invalidate the pointer that getenv returned. After that, previous
    // only tells whether the variable was set at all.
    std::string const saved = previous ? previous : "";
    setenv("SYPHON_FRAMEWORK_PATH", file.c_str(), 1);

    ::testing::internal::CaptureStderr();
    auto const runtime = makeSystemSyphonRuntime();
    auto const errorText = ::testing::internal::GetCapturedStderr();
    // The environment is put back before the checks, so a failing one cannot leave the variable
    // changed for later tests.
    if (previous)
        setenv("SYPHON_FRAMEWORK_PATH", saved.c_str(), 1);
    else
        unsetenv("SYPHON_FRAMEWORK_PATH");
    std::filesystem::remove(file);

    EXPECT_EQ(errorText.rfind("Syphon framework could not load from " + file.string() + ": ", 0), 0u) << errorText;
    EXPECT_TRUE(runtime->isAvailable()) << "GStreamer takes over when no framework loads";
    EXPECT_EQ(runtime->frameworkPath(), "");
}

TEST_F(GStreamerSyphonRuntimeTest, ALiveSixtyFrameSourceHandsOverItsFrames)
{
    // Two seconds of a live 60 fps source: its frames reach the encoder. A sink that waits for each frame's time
    // lets the newest-frame queue drop every other one (about 60 of 120); a loaded machine may drop a few.
    auto const runtime = makeRuntime(
        { { "Fast", "videotestsrc is-live=true num-buffers=120 ! video/x-raw,width=64,height=48,framerate=60/1" } });
    std::string const id = "pipeline:Fast";
    ASSERT_TRUE(runtime->connectSourceID(id));
    // The end of the stream, after about two seconds, shows as the first log line. The hand-moved
    // clock stands still, so no restart can add frames to the count.
    ASSERT_TRUE(eventually([&] {
        runtime->superviseSources({ id });
        return !log.all().empty();
    }));
    EXPECT_EQ(log.all(), std::vector<std::string> { "Video source \"Fast\" stopped: the stream ended" });
    // Allows for 20 lost frames, far from the 60 or so that would be left if every other one were
    // dropped. The upper bound shows that none is handed over twice.
    EXPECT_GE(frames.count(id), 100u);
    EXPECT_LE(frames.count(id), 120u);
    runtime->disconnectAll();
}

TEST_F(GStreamerSyphonRuntimeTest, ACameraFasterAsMJPEGIsCapturedInThatMode)
{
    auto monitor = std::make_unique<FakeCaptureDeviceMonitor>();
    CaptureDevice const camera { "device:Video4Linux:usb-2", "USB Camera", "Video4Linux" };
    // The last value makes the device offer 30 frames a second as JPEG and 5 raw.
    monitor->setDevices({ { camera, 160, 90, true } });
    auto const runtime = makeRuntime({}, std::move(monitor));
    ASSERT_EQ(runtime->availableSources().size(), 1u);
    auto const frame = nextFrame(*runtime, camera.id);
    ASSERT_TRUE(frame) << ::testing::PrintToString(log.all());
    // The layout seen by the encoder shows that the JPEGs reached it without being decoded on the
    // way.
    EXPECT_EQ(frame->layout, FrameLayout::JPEG) << "the camera's own JPEGs";
    runtime->disconnectAll();
    EXPECT_TRUE(log.all().empty()) << ::testing::PrintToString(log.all());
}
