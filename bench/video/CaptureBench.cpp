// A 1920 x 1080, 30 fps GStreamer pipeline watched through the bridge's HTTP server by 1 and by 100 MJPEG viewers.
// Figures, each measured in the same run:
// - CPU of this process per frame the pipeline delivered, as a ratio against the bare scale + encode of frames of
//   the same pipeline (goal: at most 1.3 x); the viewers run in a child process, so their reading is not counted;
// - the delay from a frame reaching the appsink to its MJPEG part arriving at the first viewer over loopback,
//   matched by the JPEG's bytes (goal: p99 below 20 ms), split into the wait for the capture tick and the rest.
// Run: build/bin/bench_video_capture [--seconds 10] [--viewers 1,100] [--stream-fps 30]
#include "GStreamerSyphonRuntime.h"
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
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

using namespace bridge;

namespace {

constexpr char kPipeline[] = "videotestsrc is-live=true horizontal-speed=8 ! "
                             "video/x-raw,format=BGRx,width=1920,height=1080,framerate=30/1";
constexpr char kPipelineName[] = "Bench";
constexpr double kGoalCPURatio = 1.3;
constexpr double kGoalP99Millis = 20.0;

std::uint64_t monotonicNanos()
{
    return systemMonotonicNanos();
}

double cpuSeconds(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::uint64_t hashBytes(std::string_view bytes)
{
    return std::hash<std::string_view> {}(bytes);
}

// MARK: Viewers (the child process)

/// Reads `count` streams until its standard input closes. The first stream's parts are parsed, and for every part
/// whose bytes differ from the one before, "hash arrival-nanos" is printed at the end; the others are drained.
int runViewers(std::uint16_t port, std::string const& path, int count)
{
    std::vector<int> sockets;
    for (int index = 0; index < count; ++index) {
        auto const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
            return 1;
        auto const request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return 1;
        sockets.push_back(fd);
    }
    std::vector<pollfd> polls;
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
        if (polls[0].revents)
            break;
        for (std::size_t index = 1; index < polls.size(); ++index) {
            if (!(polls[index].revents & POLLIN))
                continue;
            auto const received = recv(polls[index].fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
            if (received <= 0 || index != 1)
                continue;
            first.append(scratch.data(), static_cast<std::size_t>(received));
            auto const now = monotonicNanos();
            for (;;) {
                auto const start = first.find("--frame\r\n");
                auto const headEnd = first.find("\r\n\r\n", start == std::string::npos ? 0 : start);
                if (start == std::string::npos || headEnd == std::string::npos)
                    break;
                auto const lengthAt = first.find("Content-Length: ", start);
                if (lengthAt == std::string::npos || lengthAt > headEnd)
                    return 1;
                auto const length = std::strtoull(first.c_str() + lengthAt + 16, nullptr, 10);
                auto const bodyStart = headEnd + 4;
                if (first.size() < bodyStart + length + 2)
                    break;
                auto const hash = hashBytes(std::string_view(first).substr(bodyStart, length));
                if (hash != previousHash)
                    arrivals.emplace_back(hash, now);
                previousHash = hash;
                first.erase(0, bodyStart + length + 2);
            }
        }
    }
    for (auto const& [hash, at] : arrivals)
        std::printf("%llu %llu\n", static_cast<unsigned long long>(hash), static_cast<unsigned long long>(at));
    std::fflush(stdout);
    return 0;
}

struct ViewerProcess {
    pid_t pid = -1;
    int input = -1; // closing it ends the viewers
    int output = -1;
};

std::optional<ViewerProcess> startViewers(std::uint16_t port, std::string const& path, int count)
{
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    auto portText = std::to_string(port);
    auto countText = std::to_string(count);
    std::string mode = "--viewers-child";
    std::string self = "/proc/self/exe";
    std::vector<char*> arguments { self.data(), mode.data(), portText.data(), const_cast<char*>(path.c_str()),
        countText.data(), nullptr };
    pid_t pid = -1;
    auto const result = posix_spawn(&pid, self.c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    if (result != 0)
        return std::nullopt;
    return ViewerProcess { pid, input[1], output[0] };
}

std::map<std::uint64_t, std::uint64_t> stopViewers(ViewerProcess const& viewers)
{
    close(viewers.input);
    std::string text;
    char buffer[65536];
    for (;;) {
        auto const count = read(viewers.output, buffer, sizeof buffer);
        if (count <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    close(viewers.output);
    waitpid(viewers.pid, nullptr, 0);
    std::map<std::uint64_t, std::uint64_t> arrivals;
    std::size_t position = 0;
    while (position < text.size()) {
        char* end = nullptr;
        auto const hash = std::strtoull(text.c_str() + position, &end, 10);
        auto const at = std::strtoull(end, &end, 10);
        arrivals.emplace(hash, at);
        position = static_cast<std::size_t>(end - text.c_str()) + 1;
    }
    return arrivals;
}

// MARK: The measured process

/// The GStreamer runtime with a record of what it handed out: the frames, and for each JPEG the manager stored
/// from them (read back at the next fetch, on the capture queue), when its frame reached the appsink and when
/// the tick took it.
class RecordingRuntime final : public SyphonRuntime {
public:
    struct Timing {
        std::uint64_t arrivedAtNanos = 0;
        std::uint64_t takenAtNanos = 0;
    };

    explicit RecordingRuntime(std::unique_ptr<SyphonRuntime> inner)
        : m_inner(std::move(inner))
    {
    }

    void setManager(std::weak_ptr<SourceManager> manager) { m_manager = std::move(manager); }
    void setRecordingHashes(bool recording) { m_recordingHashes.store(recording); }
    std::uint64_t framesHandedOut() const { return m_frames.load(); }
    std::map<std::uint64_t, Timing> timings() const
    {
        std::lock_guard lock(m_mutex);
        return m_timings;
    }

    bool isAvailable() const override { return m_inner->isAvailable(); }
    std::string frameworkPath() const override { return m_inner->frameworkPath(); }
    std::vector<SyphonSourceRecord> availableSources() override { return m_inner->availableSources(); }
    std::optional<SyphonSourceRecord> descriptionForSourceID(std::string const& id) override
    {
        return m_inner->descriptionForSourceID(id);
    }
    bool connectSourceID(std::string const& id) override { return m_inner->connectSourceID(id); }
    void disconnectSourceID(std::string const& id) override { m_inner->disconnectSourceID(id); }
    void disconnectAll() override { m_inner->disconnectAll(); }

    SyphonTexture latestTextureForSourceID(std::string const& id) override
    {
        if (m_recordingHashes.load())
            recordStoredFrame(id);
        auto texture = m_inner->latestTextureForSourceID(id);
        if (texture) {
            m_frames.fetch_add(1);
            m_pending = Timing { texture->arrivedAtNanos, monotonicNanos() };
        }
        return texture;
    }

private:
    void recordStoredFrame(std::string const& id)
    {
        auto const manager = m_manager.lock();
        auto const frame = manager ? manager->latestFrame(id) : nullptr;
        if (!frame || frame == m_lastStored || !m_pending)
            return;
        m_lastStored = frame;
        auto const hash = hashBytes(std::string_view(reinterpret_cast<char const*>(frame->data()), frame->size()));
        std::lock_guard lock(m_mutex);
        m_timings.emplace(hash, *m_pending);
        m_pending.reset();
    }

    std::unique_ptr<SyphonRuntime> m_inner;
    std::weak_ptr<SourceManager> m_manager;
    std::atomic<bool> m_recordingHashes { false };
    std::atomic<std::uint64_t> m_frames { 0 };
    std::optional<Timing> m_pending; // capture queue only
    SharedBytes m_lastStored; // capture queue only
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, Timing> m_timings;
};

std::unique_ptr<SyphonRuntime> makePipelineRuntime()
{
    GStreamerSyphonRuntime::Options options;
    options.pipelines = { { kPipelineName, kPipeline } };
    return std::make_unique<GStreamerSyphonRuntime>(std::move(options));
}

/// CPU seconds of one scale + encode of frames from the same pipeline, as the capture tick does it, on this thread.
double bareEncodeSeconds(double seconds)
{
    auto runtime = makePipelineRuntime();
    auto const id = GStreamerSyphonRuntime::pipelineSourceID(kPipelineName);
    std::vector<CPUTexture> frames;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (frames.size() < 8 && std::chrono::steady_clock::now() < deadline) {
        if (auto texture = runtime->latestTextureForSourceID(id)) {
            CPUTexture copy;
            copy.width = texture->width;
            copy.height = texture->height;
            copy.bytesPerRow = texture->bytesPerRow;
            copy.pixels.assign(texture->data(), texture->data() + texture->byteCount());
            frames.push_back(std::move(copy));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    runtime.reset();
    if (frames.empty())
        return 0;
    JPEGEncoder encoder;
    auto const started = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    std::size_t encodes = 0;
    while (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - started < seconds) {
        auto const jpeg = encoder.encode(
            frames[encodes % frames.size()], SourceManager::kJPEGQuality, SourceManager::kMaxTextureDimension);
        if (!jpeg)
            return 0;
        ++encodes;
    }
    return (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - started) / static_cast<double>(encodes);
}

/// Process CPU seconds per frame of the pipeline alone, its frames taken 60 times a second and dropped: what the
/// source and its conversion cost before the bridge does anything with a frame.
double sourceAloneSeconds(double seconds)
{
    auto runtime = makePipelineRuntime();
    auto const id = GStreamerSyphonRuntime::pipelineSourceID(kPipelineName);
    runtime->connectSourceID(id);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::uint64_t frames = 0;
    auto const cpuBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    auto const until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (runtime->latestTextureForSourceID(id))
            ++frames;
        std::this_thread::sleep_for(std::chrono::microseconds(16'667));
    }
    auto const cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore;
    return frames ? cpu / static_cast<double>(frames) : 0;
}

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

Percentiles percentiles(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    auto const at = [&](double share) {
        auto const index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
        return values[std::min(index, values.size() - 1)];
    };
    return { at(0.5), at(0.99), values.back() };
}

struct RunResult {
    double cpuPerFrameSeconds = 0;
    double framesPerSecond = 0;
    std::size_t matched = 0;
    Percentiles total;
    Percentiles tickWait;
};

std::optional<RunResult> measure(int viewers, double seconds, int streamFPS)
{
    auto recording = std::make_unique<RecordingRuntime>(makePipelineRuntime());
    auto* runtime = recording.get();
    auto manager = SourceManager::create(0, "127.0.0.1", std::move(recording));
    runtime->setManager(manager);
    manager->start();
    HTTPServerConfig config;
    config.port = 0;
    config.sourceManager = manager;
    auto server = HTTPServer::create(std::move(config));
    if (server->start())
        return std::nullopt;
    auto const path = "/stream/pipeline:" + std::string(kPipelineName) + ".mjpeg?fps=" + std::to_string(streamFPS);
    auto const child = startViewers(server->port(), path, viewers);
    if (!child)
        return std::nullopt;
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the pipeline starts, the viewers settle

    // CPU first, with nothing recorded; then the delay, with the JPEGs hashed as they are stored.
    auto const framesBefore = runtime->framesHandedOut();
    auto const cpuBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    auto const wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto const cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore;
    auto const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    auto const frames = runtime->framesHandedOut() - framesBefore;

    runtime->setRecordingHashes(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    runtime->setRecordingHashes(false);
    auto const arrivals = stopViewers(*child);
    auto const timings = runtime->timings();
    server->stop();
    manager->stop();

    RunResult result;
    result.cpuPerFrameSeconds = frames ? cpu / static_cast<double>(frames) : 0;
    result.framesPerSecond = static_cast<double>(frames) / wall;
    std::vector<double> totals;
    std::vector<double> waits;
    for (auto const& [hash, timing] : timings) {
        auto const arrival = arrivals.find(hash);
        if (arrival == arrivals.end() || timing.arrivedAtNanos == 0)
            continue;
        totals.push_back(static_cast<double>(arrival->second - timing.arrivedAtNanos) / 1e6);
        waits.push_back(static_cast<double>(timing.takenAtNanos - timing.arrivedAtNanos) / 1e6);
    }
    result.matched = totals.size();
    result.total = percentiles(totals);
    result.tickWait = percentiles(waits);
    return result;
}

std::vector<int> parseList(char const* text)
{
    std::vector<int> values;
    for (char const* cursor = text; *cursor;) {
        char* end = nullptr;
        values.push_back(static_cast<int>(std::strtol(cursor, &end, 10)));
        cursor = *end == ',' ? end + 1 : end;
        if (end == cursor && *cursor)
            break;
    }
    return values;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string_view(argv[1]) == "--viewers-child")
        return runViewers(static_cast<std::uint16_t>(std::atoi(argv[2])), argv[3], std::atoi(argv[4]));
    signal(SIGPIPE, SIG_IGN);
    double seconds = 10;
    int streamFPS = 30;
    std::vector<int> viewerCounts { 1, 100 };
    for (int index = 1; index + 1 < argc; index += 2) {
        std::string_view const option = argv[index];
        if (option == "--seconds")
            seconds = std::atof(argv[index + 1]);
        else if (option == "--viewers")
            viewerCounts = parseList(argv[index + 1]);
        else if (option == "--stream-fps")
            streamFPS = std::atoi(argv[index + 1]);
    }
    if (!initialiseGStreamer(logSyphonLineToStandardError))
        return 1;

    std::printf("command: %s --seconds %g --viewers", argv[0], seconds);
    for (std::size_t index = 0; index < viewerCounts.size(); ++index)
        std::printf("%s%d", index ? "," : " ", viewerCounts[index]);
    std::printf(" --stream-fps %d\n", streamFPS);
    auto const bare = bareEncodeSeconds(std::min(seconds, 3.0));
    if (bare <= 0) {
        std::fprintf(stderr, "no frame from the pipeline\n");
        return 1;
    }
    std::printf("bare scale + encode 1920x1080 -> 1600x900: %.2f ms CPU per frame\n", bare * 1e3);
    auto const source = sourceAloneSeconds(std::min(seconds, 3.0));
    std::printf("the pipeline alone (frames taken and dropped): %.2f ms CPU per frame = %.2f x bare\n", source * 1e3,
        source / bare);
    for (auto const viewers : viewerCounts) {
        auto const result = measure(viewers, seconds, streamFPS);
        if (!result) {
            std::fprintf(stderr, "%d viewers: the server or the viewers did not start\n", viewers);
            return 1;
        }
        auto const ratio = result->cpuPerFrameSeconds / bare;
        std::printf("%3d viewers: %.1f frames/s, %.2f ms CPU per frame = %.2f x bare (goal <= %.1f x: %s)\n", viewers,
            result->framesPerSecond, result->cpuPerFrameSeconds * 1e3, ratio, kGoalCPURatio,
            ratio <= kGoalCPURatio ? "met" : "missed");
        std::printf("             without the pipeline's own cost: %.2f x bare\n",
            (result->cpuPerFrameSeconds - source) / bare);
        std::printf("             appsink -> part at the first viewer, %zu frames: p50 %.1f ms, p99 %.1f ms, max %.1f "
                    "ms (goal p99 < %.0f ms: %s); of which waiting for the tick: p50 %.1f, p99 %.1f ms\n",
            result->matched, result->total.p50, result->total.p99, result->total.max, kGoalP99Millis,
            result->total.p99 < kGoalP99Millis ? "met" : "missed", result->tickWait.p50, result->tickWait.p99);
    }
    return 0;
}
