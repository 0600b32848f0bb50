// Capture at show scale: N file-backed capture-card-like sources (YUY2 1920 x 1080 at 30 fps read from a file, so the
// source itself costs almost nothing), each watched by 1 and then by 10 MJPEG viewers, and the same for sources that
// deliver 1280 x 720 JPEG (served as they come). Figures, each measured in the same run:
// - every source's rate (frames stored per second of the run);
// - CPU of this process per stored frame, less what the same pipelines cost alone into a fakesink, as a ratio to a
//   bare TurboJPEG BGRX encode of 1600 x 900 (goal at N = 8: <= 1.0 x; JPEG passthrough <= 0.2 x); the viewers run
//   in a child process, so their reading is not counted;
// - the delay from a sample reaching the sink to its part arriving at the first viewer of the first source, matched
//   by the JPEG's bytes (goal: p99 <= the encode + one stream interval + 3 ms).
// Before them, the stages of one frame's encode on this thread, each as a ratio to the bare encode (EncodeStages.h);
// `--stages-only` stops after those.
// Run: build/bin/bench_video_capture [--seconds 5] [--sources 1,4,8] [--viewers 1,10] [--stages-only 1]
#include "EncodeStages.h"
#include "ForwardingRuntime.h"
#include "GStreamerSyphonRuntime.h"
#include "ProcessCPU.h"
#include "http/HTTPServer.h"
#include "video/JPEGEncoder.h"
#include "video/SourceManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gst/gst.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// The viewer child is spawned with this environment unchanged, so library paths and other settings
// of the shell reach it too.
extern char** environ;

using namespace bridge;

namespace {

constexpr double kGoalCPURatio = 1.0;
constexpr double kGoalPassthroughRatio = 0.2;
// At 30 frames per second this is 33.3 ms, allowed in the delay goal of report for a frame that
// has just missed the stream's last turn.
constexpr double kStreamIntervalMillis = 1000.0 / 30.0;

// The child stamps arrivals with this clock and measure subtracts the parent's sample times from
// them, so both processes have to read one time base that does not start anew per process.
std::uint64_t monotonicNanos()
{
    return systemMonotonicNanos();
}

// Hashes made in the child are compared with hashes made in the parent. The child runs this same
// executable, so both sides use the same hash function; a different viewer program would have to
// reproduce it.
std::uint64_t hashBytes(std::string_view bytes)
{
    return std::hash<std::string_view> {}(bytes);
}

// MARK: Viewers (the child process)

/// Reads `count` streams of each path (paths separated by spaces) until its standard input closes. The first
/// stream's parts are parsed, and for every part whose bytes differ from the one before, "hash arrival-nanos" is
/// printed at the end; the others are drained.
int runViewers(std::uint16_t port, std::string const& pathList, int count)
{
    std::vector<std::string> paths;
    // The last path has no space after it, so find returns npos and min turns that into the end of
    // the text. For "a b" the first pass takes "a" and moves start to 2, the second takes "b" and
    // moves it to 4, past the size of 3.
    for (std::size_t start = 0; start < pathList.size();) {
        auto const end = std::min(pathList.find(' ', start), pathList.size());
        paths.push_back(pathList.substr(start, end - start));
        start = end + 1;
    }
    std::vector<int> sockets;
    for (int index = 0; index < count * static_cast<int>(paths.size()); ++index) {
        // The sockets are grouped by path: with 10 viewers, indices 0 to 9 read the first path and
        // 10 to 19 the second. The very first socket is thus the first viewer of the first source,
        // the one that is timed.
        auto const& path = paths[static_cast<std::size_t>(index / count)];
        auto const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failure here ends the child with nothing printed, which stopViewers reads as an empty
        // list of arrivals.
        if (connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
            return 1;
        auto const request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return 1;
        sockets.push_back(fd);
    }
    std::vector<pollfd> polls;
    // Standard input takes slot 0, so the sockets begin at slot 1 and the timed stream is the one
    // with index 1 below.
    polls.push_back({ STDIN_FILENO, POLLIN, 0 });
    for (auto const fd : sockets)
        polls.push_back({ fd, POLLIN, 0 });
    std::string first;
    std::uint64_t previousHash = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> arrivals;
    std::vector<char> scratch(1 << 20);
    for (;;) {
        if (poll(polls.data(), polls.size(), -1) < 0)
            continue;
        // When the parent closes its end of the pipe, poll reports POLLHUP even though only POLLIN
        // was asked for, so any event at all counts as the signal to stop.
        if (polls[0].revents)
            break;
        for (std::size_t index = 1; index < polls.size(); ++index) {
            if (!(polls[index].revents & POLLIN))
                continue;
            auto const received = recv(polls[index].fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
            // The other streams have been read by now and their bytes are dropped. Without that
            // read their receive buffers would fill and the server could not go on sending to them
            // at full rate.
            if (received <= 0 || index != 1)
                continue;
            first.append(scratch.data(), static_cast<std::size_t>(received));
            // The time is taken once per read and before parsing, so parts completed by the same
            // read share it and the search and the hashing add nothing to their own delay.
            auto const now = monotonicNanos();
            for (;;) {
                // Searching from the boundary skips the HTTP response head, which comes before the
                // first part. A boundary or a part head that is cut off by the read stays in the
                // buffer until more bytes arrive.
                auto const start = first.find("--frame\r\n");
                auto const headEnd = first.find("\r\n\r\n", start == std::string::npos ? 0 : start);
                if (start == std::string::npos || headEnd == std::string::npos)
                    break;
                auto const lengthAt = first.find("Content-Length: ", start);
                if (lengthAt == std::string::npos || lengthAt > headEnd)
                    return 1;
                // The number begins 16 characters after the match, the length of "Content-Length:
                // ". Its limit against headEnd above keeps a length from the next part's head from
                // being taken for this one's.
                auto const length = std::strtoull(first.c_str() + lengthAt + 16, nullptr, 10);
                auto const bodyStart = headEnd + 4;
                // The body is followed by a line break of 2 bytes. A part counts as arrived only
                // once those are in as well, so its time is that of its last byte.
                if (first.size() < bodyStart + length + 2)
                    break;
                auto const hash = hashBytes(std::string_view(first).substr(bodyStart, length));
                // A part that repeats the picture before it is no new frame and would add a false,
                // longer delay for the same sample.
                if (hash != previousHash)
                    arrivals.emplace_back(hash, now);
                previousHash = hash;
                // This also removes whatever stood before the boundary, so the next search starts
                // right after the finished part.
                first.erase(0, bodyStart + length + 2);
            }
        }
    }
    // Nothing is printed while the streams run: the parent does not read the pipe until
    // stopViewers, so a full pipe would block this loop and hold up the timed stream.
    for (auto const& [hash, at] : arrivals)
        std::printf("%llu %llu\n", static_cast<unsigned long long>(hash), static_cast<unsigned long long>(at));
    std::fflush(stdout);
    return 0;
}

// A plain handle without a destructor: stopViewers has to be called once for each child that was
// started, to close both descriptors and to collect the process.
struct ViewerProcess {
    pid_t pid = -1;
    int input = -1; // closing it ends the viewers
    int output = -1;
};

std::optional<ViewerProcess> startViewers(std::uint16_t port, std::string const& path, int count)
{
    int input[2];
    int output[2];
    // Close-on-exec keeps the child from inheriting the parent's ends. If it held the writing end
    // of its own input, closing the parent's copy would never end that input and the child would
    // run on.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry close-on-exec, so of the four pipe ends the child keeps
    // just its standard input and output.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    auto portText = std::to_string(port);
    auto countText = std::to_string(count);
    std::string mode = "--viewers-child";
    // The viewers are this same program in another mode, found through /proc, so the bench works
    // from any folder. main recognises the mode by its five arguments.
    std::string self = "/proc/self/exe";
    // The list holds bare pointers into the strings above, which therefore have to live until
    // posix_spawn returns. The null at the end marks the end of the list.
    std::vector<char*> arguments { self.data(), mode.data(), portText.data(), const_cast<char*>(path.c_str()),
        countText.data(), nullptr };
    pid_t pid = -1;
    auto const result = posix_spawn(&pid, self.c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    // The parent's copy of the writing end has to go, or the read loop in stopViewers would never
    // see the end of the child's output.
    close(output[1]);
    if (result != 0)
        return std::nullopt;
    return ViewerProcess { pid, input[1], output[0] };
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> stopViewers(ViewerProcess const& viewers)
{
    // This is the signal to stop: the child leaves its poll loop and prints its arrivals.
    close(viewers.input);
    std::string text;
    char buffer[65536];
    for (;;) {
        // The output is read to its end before waitpid. Waiting first could hang both processes,
        // as a child with more to print than the pipe holds cannot exit.
        auto const count = read(viewers.output, buffer, sizeof buffer);
        if (count <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    close(viewers.output);
    waitpid(viewers.pid, nullptr, 0);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> arrivals;
    std::size_t position = 0;
    while (position < text.size()) {
        char* end = nullptr;
        auto const hash = std::strtoull(text.c_str() + position, &end, 10);
        auto const at = std::strtoull(end, &end, 10);
        // If neither number could be read, end has not moved; stopping here keeps the loop from
        // standing still on the same text.
        if (end == text.c_str() + position)
            break;
        arrivals.emplace_back(hash, at);
        // One more step passes the line break, so that position is the start of the next "hash
        // time" line.
        position = static_cast<std::size_t>(end - text.c_str()) + 1;
    }
    return arrivals;
}

// MARK: The sources

std::filesystem::path const kFolder = std::filesystem::temp_directory_path() / "bench-video-capture";

/// Runs a pipeline that ends by itself to its end; false on an error.
bool runToEnd(std::string const& description)
{
    GError* error = nullptr;
    auto* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error || !pipeline)
        return false;
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    auto* bus = gst_element_get_bus(pipeline);
    // No message within 60 seconds gives null, which counts as a failure just as an error message
    // does.
    auto* message = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    auto const ended = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    // GStreamer wants an element back in the NULL state before its last reference is dropped; this
    // also ends the streaming threads and closes the file.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ended;
}

/// Eight different pictures (a moving ball) of raw YUY2 in one file, so that consecutive parts differ.
bool makeSourceFiles()
{
    std::filesystem::create_directories(kFolder);
    // One YUY2 picture takes 1920 x 1080 x 2 = 4,147,200 bytes, so the file holds 33,177,600. The
    // format and size have to agree with those given to rawvideoparse in sourceDescription, which
    // cuts the file into frames by them alone.
    return runToEnd("videotestsrc num-buffers=8 pattern=ball ! video/x-raw,format=YUY2,width=1920,height=1080 ! "
                    "filesink location="
        + (kFolder / "card.yuy2").string());
}

enum class SourceKind { YUY2, JPEG };

std::string sourceDescription(SourceKind kind)
{
    if (kind == SourceKind::YUY2) {
        // The raw file carries no times: rawvideoparse stamps the frames at 30 fps and clocksync
        // holds each one back until its time. Without clocksync the loop would run as fast as the
        // file can be read.
        return "multifilesrc location=" + (kFolder / "card.yuy2").string()
            + " loop=true ! rawvideoparse format=yuy2 width=1920 height=1080 framerate=30/1 ! clocksync";
    }
    // A file of JPEGs carries no time stamps to pace it by; a live picture encoded in the source paces itself, and
    // its encoding is part of the sources' own cost that is measured alone and taken off.
    return "videotestsrc is-live=true pattern=ball ! video/x-raw,width=1280,height=720,framerate=30/1 ! jpegenc";
}

std::string sourceName(int index)
{
    return "Source " + std::to_string(index + 1);
}

/// Process CPU seconds per frame of the N pipelines alone, each into a fakesink: what the sources cost before the
/// bridge does anything with a frame.
double sourcesAloneSeconds(SourceKind kind, int count, double seconds)
{
    std::vector<GstElement*> pipelines;
    // The counter is shared by the streaming threads of all N pipelines, hence atomic. The probes
    // hold its address, so the pipelines have to be stopped before this function returns.
    std::atomic<std::uint64_t> frames { 0 };
    for (int index = 0; index < count; ++index) {
        auto* pipeline = gst_parse_launch((sourceDescription(kind) + " ! fakesink name=end").c_str(), nullptr);
        auto* sink = gst_bin_get_by_name(GST_BIN(pipeline), "end");
        auto* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer counter) {
                static_cast<std::atomic<std::uint64_t>*>(counter)->fetch_add(1);
                return GST_PAD_PROBE_OK;
            },
            &frames, nullptr);
        // Both the pad and the sink were handed out with a reference of their own; the pipeline
        // keeps them alive after these are given back.
        gst_object_unref(pad);
        gst_object_unref(sink);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        pipelines.push_back(pipeline);
    }
    // One second of running first keeps the start of the pipelines out of the figure.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto const framesBefore = frames.load();
    auto const cpuBefore = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto const cpu = cpuSeconds() - cpuBefore;
    auto const counted = frames.load() - framesBefore;
    for (auto* pipeline : pipelines) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    // Process CPU is divided by the frames of all N pipelines together. For example, 0.9 s of CPU
    // over 3 s with 4 sources at 30 fps is 0.9 / 360 = 2.5 ms per frame.
    return counted ? cpu / static_cast<double>(counted) : 0;
}

/// CPU seconds of one bare TurboJPEG encode of a 1600 x 900 BGRX frame of the same pictures, on this thread.
double bareEncodeSeconds(double seconds)
{
    GStreamerSyphonRuntime::Options options;
    // Scaling and conversion happen inside the pipeline, before the timed loop, so the reference
    // figure holds the encode and nothing else.
    options.pipelines = { { "Bare",
        sourceDescription(SourceKind::YUY2)
            + " ! videoscale ! videoconvert ! video/x-raw,width=1600,height=900,format=BGRx" } };
    GStreamerSyphonRuntime runtime(std::move(options));
    auto const id = GStreamerSyphonRuntime::pipelineSourceID("Bare");
    // The frames are copied as they arrive, by an encoder that keeps them.
    struct Copies {
        std::mutex mutex;
        std::vector<CPUTexture> frames;
    };
    // The copies are held through a shared pointer because the factory and each encoder it makes
    // keep their own hold on them, apart from this function's.
    auto const copies = std::make_shared<Copies>();
    class CopyingEncoder final : public FrameEncoder {
    public:
        explicit CopyingEncoder(std::shared_ptr<Copies> copies)
            : m_copies(std::move(copies))
        {
        }
        std::optional<EncodedFrame> encode(VideoFrame const& frame) override
        {
            // Frames in another layout are passed over, since the copy below reads just the first
            // plane as packed pixels.
            if (frame.layout != FrameLayout::BGRX)
                return std::nullopt;
            CPUTexture copy;
            copy.width = frame.width;
            copy.height = frame.height;
            // The row length is taken over with the pixels, padding included, so the copy stays
            // readable if the rows are longer than width x 4 bytes.
            copy.bytesPerRow = frame.strides[0];
            copy.pixels.assign(
                frame.planes[0], frame.planes[0] + frame.strides[0] * static_cast<std::size_t>(frame.height));
            std::lock_guard lock(m_copies->mutex);
            // Eight frames are kept, as many as the source file has pictures; later ones are
            // dropped, so the memory stays bounded while the source is being stopped.
            if (m_copies->frames.size() < 8)
                m_copies->frames.push_back(std::move(copy));
            // The result is empty on purpose: this encoder is there to take the pixels and has no
            // JPEG to hand on.
            return std::nullopt;
        }

    private:
        std::shared_ptr<Copies> m_copies;
    };
    // The factory is set before the source is connected, so that the first frame already finds the
    // copying encoder.
    runtime.encodeFramesOnArrival(
        [copies](std::string const&) { return std::make_unique<CopyingEncoder>(copies); }, {});
    auto const copied = [&] {
        std::lock_guard lock(copies->mutex);
        return copies->frames.size();
    };
    runtime.connectSourceID(id);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The runtime is supervised on each turn while waiting. After 20 seconds the loop gives up and
    // goes on with the frames it has; with none the function returns 0, which main takes as a
    // failure.
    while (copied() < 8 && std::chrono::steady_clock::now() < deadline) {
        runtime.superviseSources({ id });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    runtime.disconnectAll();
    std::vector<CPUTexture> frames;
    {
        std::lock_guard lock(copies->mutex);
        frames = copies->frames;
    }
    if (frames.empty())
        return 0;
    JPEGEncoder encoder;
    // This clock counts the CPU time of the calling thread alone, so work left over in other
    // threads does not enter, and the loop runs for that much CPU time, not wall time.
    auto const started = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    std::size_t encodes = 0;
    while (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - started < seconds) {
        // The frames are taken in turn, so that the figure is an average over the pictures and not
        // the cost of a single one.
        if (!encoder.encode(frames[encodes % frames.size()], SourceManager::kJPEGQuality))
            return 0;
        ++encodes;
    }
    return (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - started) / static_cast<double>(encodes);
}

// MARK: The measured process

/// The GStreamer runtime with a record of what its sources handed over: frames per source, and for the first
/// source each JPEG's hash with the time its sample reached the sink.
class RecordingRuntime final : public ForwardingRuntime {
public:
    explicit RecordingRuntime(std::unique_ptr<SyphonRuntime> inner, std::string firstID)
        : ForwardingRuntime(std::move(inner))
        , m_firstID(std::move(firstID))
    {
    }

    // Recording limits only the hashes. Frames are counted all the time, and measure takes the
    // difference of two readings.
    void setRecording(bool recording) { m_recording.store(recording); }
    std::map<std::string, std::uint64_t> frameCounts() const
    {
        std::lock_guard lock(m_mutex);
        return m_counts;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> encodes() const
    {
        std::lock_guard lock(m_mutex);
        return m_encodes;
    }

    void encodeFramesOnArrival(FrameEncoderFactory makeEncoder, FrameReadyHandler frameReady) override
    {
        inner().encodeFramesOnArrival(std::move(makeEncoder),
            [this, frameReady = std::move(frameReady)](std::string const& id, EncodedFrame frame) {
                // The frame is recorded before it is passed on, because the move in the next step
                // gives its contents away. The handler holds this object's address, so the object
                // has to outlive the frames delivered by the inner runtime.
                record(id, frame);
                frameReady(id, std::move(frame));
            });
    }

private:
    void record(std::string const& id, EncodedFrame const& frame)
    {
        // The lock covers both containers, which the measuring thread reads through frameCounts
        // and encodes while frames still arrive.
        std::lock_guard lock(m_mutex);
        ++m_counts[id];
        // Hashing costs CPU in the measured process, so it is done for the first source alone, the
        // one whose first viewer is timed.
        if (m_recording.load() && id == m_firstID) {
            auto const& bytes = *frame.jpeg;
            m_encodes.emplace_back(
                hashBytes(std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size())),
                frame.arrivedAtNanos);
        }
    }

    std::string const m_firstID;
    std::atomic<bool> m_recording { false };
    mutable std::mutex m_mutex;
    std::map<std::string, std::uint64_t> m_counts;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_encodes; // (hash, arrived at), in order
};

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

Percentiles percentiles(std::vector<double> values)
{
    // With no values all figures are 0; the number of parts printed beside them shows when that is
    // the case.
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    auto const at = [&](double share) {
        // The index is rounded to the nearest rank. With 150 values p99 gives 0.99 x 149 + 0.5 =
        // 148.01, so index 148, the second highest; p50 gives index 75.
        auto const index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
        return values[std::min(index, values.size() - 1)];
    };
    return { at(0.5), at(0.99), values.back() };
}

struct RunResult {
    std::vector<double> framesPerSecond; // per source
    double cpuPerFrameSeconds = 0;
    std::size_t matched = 0;
    Percentiles delay;
};

// Turns index 0 into "/stream/pipeline:Source%201.mjpeg". The name has one space, and it has to be
// escaped both for the request line and because runViewers splits its list of paths at spaces.
std::string streamPath(int index)
{
    std::string path = "/stream/pipeline:" + sourceName(index) + ".mjpeg";
    auto const space = path.find(' ');
    return path.replace(space, 1, "%20");
}

std::optional<RunResult> measure(SourceKind kind, int sources, int viewers, double seconds)
{
    std::vector<VideoPipelineSetting> pipelines;
    for (int index = 0; index < sources; ++index)
        pipelines.push_back({ sourceName(index), sourceDescription(kind) });
    GStreamerSyphonRuntime::Options options;
    options.pipelines = std::move(pipelines);
    auto recording = std::make_unique<RecordingRuntime>(std::make_unique<GStreamerSyphonRuntime>(std::move(options)),
        GStreamerSyphonRuntime::pipelineSourceID(sourceName(0)));
    // The recorder is handed over to the manager below; this plain pointer keeps its figures
    // within reach and is good only as long as the manager keeps the runtime.
    auto* runtime = recording.get();
    auto manager = SourceManager::create(0, "127.0.0.1", std::move(recording));
    manager->start();
    HTTPServerConfig config;
    // Port 0 lets the system choose a free port, which is read back from the server once it has
    // started.
    config.port = 0;
    config.sourceManager = manager;
    auto server = HTTPServer::create(std::move(config));
    // A result that tests as true stands for a failed start here.
    if (server->start())
        return std::nullopt;
    std::string paths;
    for (int index = 0; index < sources; ++index)
        paths += (index ? " " : "") + streamPath(index);
    auto const child = startViewers(server->port(), paths, viewers);
    if (!child)
        return std::nullopt;
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the pipelines start, the viewers settle

    // Frames, CPU and wall time are read as differences around the same sleep, so the start of the
    // pipelines and of the server stays out of the figures.
    auto const countsBefore = runtime->frameCounts();
    auto const cpuBefore = cpuSeconds();
    auto const wallBefore = std::chrono::steady_clock::now();
    runtime->setRecording(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    runtime->setRecording(false);
    auto const cpu = cpuSeconds() - cpuBefore;
    auto const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    auto const countsAfter = runtime->frameCounts();
    // The recording has stopped but the viewers read on until here. Arrivals outside the recorded
    // span are sorted out by the matching below.
    auto const arrivals = stopViewers(*child);
    auto const encodes = runtime->encodes();
    server->stop();
    manager->stop();

    RunResult result;
    std::uint64_t frames = 0;
    for (int index = 0; index < sources; ++index) {
        auto const id = GStreamerSyphonRuntime::pipelineSourceID(sourceName(index));
        // A source that has not delivered a frame yet has no entry, which counts as 0.
        auto const before = countsBefore.contains(id) ? countsBefore.at(id) : 0;
        auto const after = countsAfter.contains(id) ? countsAfter.at(id) : 0;
        frames += after - before;
        result.framesPerSecond.push_back(static_cast<double>(after - before) / wall);
    }
    result.cpuPerFrameSeconds = frames ? cpu / static_cast<double>(frames) : 0;
    // Each part is matched to the latest encode of the same bytes before it (the eight pictures repeat).
    std::vector<double> delays;
    for (auto const& [hash, at] : arrivals) {
        std::optional<std::uint64_t> arrived;
        // The list is in order and the loop runs to its end, so the last fitting entry wins. The
        // YUY2 pictures come back every 8 frames, about 267 ms, and the first fitting entry would
        // make a delay too long by multiples of that. Requiring sampleAt <= at also keeps the
        // unsigned subtraction from wrapping.
        for (auto const& [encodedHash, sampleAt] : encodes) {
            if (encodedHash == hash && sampleAt <= at)
                arrived = sampleAt;
        }
        // Parts from the two seconds before recording have no earlier sample in the list and are
        // left out.
        if (arrived)
            delays.push_back(static_cast<double>(at - *arrived) / 1e6);
    }
    result.matched = delays.size();
    result.delay = percentiles(delays);
    return result;
}

// Reads "1,4,8" as 1, 4 and 8: strtol stops at each comma and the cursor moves one past it. Text
// without a number leaves end at the cursor, and the break keeps the loop from running on the
// spot.
std::vector<int> parseList(char const* text)
{
    std::vector<int> values;
    for (char const* cursor = text; *cursor;) {
        char* end = nullptr;
        values.push_back(static_cast<int>(std::strtol(cursor, &end, 10)));
        if (end == cursor)
            break;
        cursor = *end == ',' ? end + 1 : end;
    }
    return values;
}

void report(SourceKind kind, int sources, int viewers, RunResult const& result, double bare, double alone)
{
    // This needs at least one source, as the smallest element of an empty list cannot be read.
    auto const lowest = *std::min_element(result.framesPerSecond.begin(), result.framesPerSecond.end());
    std::printf("%s N=%d, %2d viewer(s) each: fps", kind == SourceKind::YUY2 ? "YUY2" : "JPEG", sources, viewers);
    for (auto const fps : result.framesPerSecond)
        std::printf(" %.1f", fps);
    std::printf(" (lowest %.1f; goal >= 29.5: %s)\n", lowest, lowest >= 29.5 ? "met" : "missed");
    // With 12 ms per frame measured, 2 ms for the sources alone and a bare encode of 10 ms, the
    // own cost is 10 ms and the ratio 1.0, which just meets the YUY2 goal.
    auto const own = result.cpuPerFrameSeconds - alone;
    auto const ratio = own / bare;
    auto const goal = kind == SourceKind::YUY2 ? kGoalCPURatio : kGoalPassthroughRatio;
    std::printf("    CPU per frame %.2f ms, less the sources' %.2f ms: %.2f ms = %.2f x bare (goal <= %.1f x: %s)\n",
        result.cpuPerFrameSeconds * 1e3, alone * 1e3, own * 1e3, ratio, goal, ratio <= goal ? "met" : "missed");
    // The own CPU cost stands in for the encode time: with 10 ms the limit is 10 + 33.3 + 3 = 46.3
    // ms.
    auto const delayGoal = own * 1e3 + kStreamIntervalMillis + 3.0;
    std::printf("    sample -> part at the first viewer, %zu parts: p50 %.1f ms, p99 %.1f ms, max %.1f ms (goal p99 <= "
                "%.1f ms: %s)\n",
        result.matched, result.delay.p50, result.delay.p99, result.delay.max, delayGoal,
        result.delay.p99 <= delayGoal ? "met" : "missed");
}

} // namespace

int main(int argc, char** argv)
{
    // This comes before anything else, so the child neither starts GStreamer nor writes the source
    // files again.
    if (argc == 5 && std::string_view(argv[1]) == "--viewers-child")
        return runViewers(static_cast<std::uint16_t>(std::atoi(argv[2])), argv[3], std::atoi(argv[4]));
    // A viewer that goes away while the server is writing would otherwise end the whole process
    // with SIGPIPE; ignored, the write fails with an error.
    signal(SIGPIPE, SIG_IGN);
    double seconds = 5;
    std::vector<int> sourceCounts { 1, 4, 8 };
    std::vector<int> viewerCounts { 1, 10 };
    bool stagesOnly = false;
    // Options are read in pairs, so each one needs a value, "--stages-only" too. A last word
    // without a value is not read.
    for (int index = 1; index + 1 < argc; index += 2) {
        std::string_view const option = argv[index];
        if (option == "--seconds")
            seconds = std::atof(argv[index + 1]);
        else if (option == "--sources")
            sourceCounts = parseList(argv[index + 1]);
        else if (option == "--viewers")
            viewerCounts = parseList(argv[index + 1]);
        else if (option == "--stages-only")
            stagesOnly = std::atoi(argv[index + 1]) != 0;
    }
    // The order matters: making the files already runs a pipeline, so GStreamer has to be
    // initialised first.
    if (!initialiseGStreamer(logSyphonLineToStandardError) || !makeSourceFiles()) {
        std::fprintf(stderr, "the source files could not be made\n");
        return 1;
    }
    std::printf("command: %s --seconds %g\n", argv[0], seconds);
    if (!reportEncodeStages(kFolder / "card.yuy2", seconds)) {
        std::fprintf(stderr, "the encode stages could not be measured\n");
        return 1;
    }
    if (stagesOnly) {
        std::filesystem::remove_all(kFolder);
        return 0;
    }
    auto const bare = bareEncodeSeconds(std::min(seconds, 3.0));
    if (bare <= 0) {
        std::fprintf(stderr, "no frame for the bare encode\n");
        return 1;
    }
    std::printf("bare TurboJPEG BGRX encode 1600x900: %.2f ms CPU per frame\n", bare * 1e3);
    for (auto const kind : { SourceKind::YUY2, SourceKind::JPEG }) {
        for (auto const sources : sourceCounts) {
            // The sources' own cost does not depend on the viewers, so it is measured once for
            // each kind and number of sources and taken off in each of the runs below.
            auto const alone = sourcesAloneSeconds(kind, sources, std::min(seconds, 3.0));
            for (auto const viewers : viewerCounts) {
                auto const result = measure(kind, sources, viewers, seconds);
                if (!result) {
                    std::fprintf(stderr, "the server or the viewers did not start\n");
                    return 1;
                }
                report(kind, sources, viewers, *result, bare, alone);
                std::fflush(stdout);
            }
        }
    }
    // The YUY2 pipelines read the file in a loop for as long as they run, so the folder can go
    // only after the last measurement.
    std::filesystem::remove_all(kFolder);
    return 0;
}
