#pragma once

#include "CaptureDeviceMonitor.h"
#include "LinuxSyphonRuntime.h"
#include "SyphonRuntime.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

/// What every capture pipeline ends in while the runtime hands out textures: the conversion to the texture layout
/// and a sink that keeps only the newest frame. (Encoding on arrival ends in the formats the encoder reads.)
inline constexpr char kCapturePipelineEnding[]
    = "videoconvert ! video/x-raw,format=BGRx ! appsink name=bridgesink max-buffers=1 drop=true";

/// The sample's first plane as a texture, without copying: BGRx with the stride GStreamer chose. Takes over the
/// sample's reference; null when it is not a BGRx frame that maps.
SyphonTexture textureFromSample(GstSample* sample, std::uint64_t arrivedAtNanos);

/// Initialises GStreamer once for the process; false when it cannot start (its message then went to the log).
bool initialiseGStreamer(SyphonLogSink const& log);

/// The runtime of this platform: capture devices and the user's pipelines as frame-sharing sources, each captured
/// by its own GStreamer pipeline that plays only while the source is connected. Once told to encode on arrival,
/// each pipeline encodes its frames on its own streaming thread and the capture queue only takes the newest JPEG;
/// otherwise the capture queue polls the newest sample as it would poll a texture. Stopped pipelines go to NULL on
/// threads of their own, so a slow one holds up nothing else.
class GStreamerSyphonRuntime final : public SyphonRuntime {
public:
    struct Options {
        std::vector<VideoPipelineSetting> pipelines;
        std::unique_ptr<CaptureDeviceMonitor> deviceMonitor; // none: no devices are listed
        SyphonLogSink log = logSyphonLineToStandardError;
        std::function<std::uint64_t()> monotonicNanos; // for the restart limit; the steady clock when empty
    };

    /// GStreamer must be initialised. Every pipeline description is parsed once here: one that does not parse is
    /// logged with GStreamer's message and left out.
    explicit GStreamerSyphonRuntime(Options options);
    ~GStreamerSyphonRuntime() override;

    bool isAvailable() const override { return true; }
    std::string frameworkPath() const override { return {}; }

    /// Each record says whether its source is delivering: not from a pipeline's start until its first frame, nor
    /// after it failed.
    std::vector<SyphonSourceRecord> availableSources() override;
    std::optional<SyphonSourceRecord> descriptionForSourceID(std::string const& sourceID) override;
    bool connectSourceID(std::string const& sourceID) override;
    SyphonTexture latestTextureForSourceID(std::string const& sourceID) override;
    void disconnectSourceID(std::string const& sourceID) override;
    void disconnectAll() override;
    void encodeFramesOnArrival(FrameEncoderFactory makeEncoder, FrameReadyHandler frameReady) override;
    std::optional<EncodedFrame> takeEncodedFrame(std::string const& sourceID) override;

    /// Pipelines that exist now (playing or starting); for tests, from any thread.
    std::size_t runningPipelineCount() const;
    /// Stopped pipelines still going to NULL; for tests.
    std::size_t retiringPipelineCount() const;

    /// The id a configured pipeline is listed under.
    static std::string pipelineSourceID(std::string const& name);

    static constexpr std::uint64_t kRestartIntervalNanos = 1'000'000'000;
    /// How long releasing the runtime waits for its pipelines to stop before leaving the rest to their threads.
    static constexpr std::chrono::milliseconds kTeardownPatience { 200 };
    /// The name of the threads that stop pipelines.
    static constexpr char kTeardownThreadName[] = "video-teardown";

private:
    struct Pipeline;
    struct Teardowns;
    struct Client {
        std::unique_ptr<Pipeline> pipeline; // none while failed and waiting for its next start
        std::optional<std::uint64_t> lastStartNanos;
    };
    struct ConfiguredPipeline {
        std::string id;
        std::string name;
        std::string description; // the user's, with the texture ending appended
        std::string encodingDescription; // the user's, with the ending for encoding on arrival
    };

    std::unique_ptr<Pipeline> startPipeline(std::string const& sourceID);
    GstElement* makeDevicePipeline(std::string const& sourceID, std::string& problem);
    /// The source's pipeline after a look at its health: restarted at most once a second; null while there is none.
    Pipeline* livePipeline(std::string const& sourceID);
    void retire(std::unique_ptr<Pipeline> pipeline);
    void setConnected(std::string const& sourceID, bool connected);
    bool isKnownSource(std::string const& sourceID);
    void reportProblem(std::string const& sourceID, std::string const& text);
    std::uint64_t nowNanos() const;

    Options m_options;
    std::vector<ConfiguredPipeline> m_pipelines; // in the settings' order, only those that parsed
    mutable std::mutex m_deviceMutex; // availableSources may run on the thread that starts the manager
    std::vector<CaptureDevice> m_devices;
    std::map<std::string, bool> m_connected; // under m_deviceMutex; a source not in it counts as connected
    FrameEncoderFactory m_makeEncoder; // set before the first connect; none while textures are handed out
    FrameReadyHandler m_frameReady;
    std::shared_ptr<Teardowns> m_teardowns;
    std::atomic<std::size_t> m_runningPipelines { 0 };
    std::map<std::string, Client> m_clients; // capture queue only
    std::map<std::string, std::string> m_lastProblem; // per source: a repeated failure is logged once
};

} // namespace bridge
