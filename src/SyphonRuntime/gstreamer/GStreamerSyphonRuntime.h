#pragma once

#include "CaptureDeviceMonitor.h"
#include "CapturePipeline.h"
#include "GStreamerSupport.h"
#include "LinuxSyphonRuntime.h"
#include "SyphonRuntime.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bridge {

/// The runtime of this platform: capture devices and the user's pipelines as frame-sharing sources, each captured
/// by its own GStreamer pipeline that plays only while the source is connected (and once, on trial, when a
/// configured pipeline first appears). Each pipeline encodes its frames on its own streaming thread and hands them
/// over as they come; the capture queue only looks after the pipelines' health, and starts and stops them on threads
/// of their own, so a slow or blocked one holds up nothing else.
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

    /// Each record says whether its source delivers: a configured pipeline only once it gave a frame since its last
    /// failure; a device from its listing until it is started, then from its first frame.
    std::vector<SyphonSourceRecord> availableSources() override;
    std::optional<SyphonSourceRecord> descriptionForSourceID(std::string const& sourceID) override;
    /// Starts the source's pipeline on a thread of its own (and returns at once), unless it has one.
    bool connectSourceID(std::string const& sourceID) override;
    /// No textures here: frames go to the handler given to `encodeFramesOnArrival`.
    SyphonTexture latestTextureForSourceID(std::string const&) override { return {}; }
    void disconnectSourceID(std::string const& sourceID) override;
    void disconnectAll() override;
    void encodeFramesOnArrival(FrameEncoderFactory makeEncoder, FrameReadyHandler frameReady) override;
    void superviseSources(std::vector<std::string> const& watchedIDs) override;

    /// Pipelines that exist now (starting or playing); for tests, from any thread.
    std::size_t runningPipelineCount() const;
    /// Pipelines let go whose start or stop still runs; for tests.
    std::size_t retiringPipelineCount() const;

    /// The id a configured pipeline is listed under.
    static std::string pipelineSourceID(std::string const& name);

    static constexpr std::uint64_t kRestartIntervalNanos = 1'000'000'000;
    /// How long releasing the runtime waits for its pipelines to stop before leaving the rest to their threads.
    static constexpr std::chrono::milliseconds kTeardownPatience { 200 };

private:
    struct Client {
        std::shared_ptr<CapturePipeline> pipeline; // none while failed and waiting for its next start
        std::optional<std::uint64_t> lastStartNanos;
        std::size_t ending = 0; // which of a configured pipeline's descriptions runs
        bool delivered = false; // the running pipeline gave a frame
        bool trial = false; // nobody watches: it ends at its first frame or failure
    };
    struct ConfiguredPipeline {
        std::string id;
        std::string name;
        std::vector<std::string> descriptions; // the user's with each ending that parses, the likelier first
        std::size_t workingEnding = 0; // the one that last gave frames
    };

    ConfiguredPipeline* configured(std::string const& sourceID);
    CapturePipeline::Builder builderFor(std::string const& sourceID, std::size_t ending);
    void startClient(std::string const& sourceID, Client& client);
    /// False when the client is done with and should be forgotten.
    bool superviseClient(std::string const& sourceID, Client& client);
    void startTrials();
    void setConnected(std::string const& sourceID, bool connected);
    bool isKnownSource(std::string const& sourceID);
    void reportProblem(std::string const& sourceID, std::string const& text);
    std::uint64_t nowNanos() const;

    Options m_options;
    // Shared with the starts, which may outlive the runtime.
    std::shared_ptr<CaptureDeviceMonitor> const m_deviceMonitor;
    std::vector<ConfiguredPipeline> m_pipelines; // in the settings' order, only those that parsed
    FrameEncoderFactory m_makeEncoder; // set before the first connect
    FrameReadyHandler m_frameReady;
    std::shared_ptr<PipelineCensus> const m_census = std::make_shared<PipelineCensus>();

    mutable std::mutex m_listingMutex; // availableSources may run on the thread that starts the manager
    std::vector<CaptureDevice> m_devices;
    std::map<std::string, bool> m_connected; // changed when a pipeline starts, gives its first frame or fails

    // Capture queue only.
    std::map<std::string, Client> m_clients;
    std::set<std::string> m_tried; // configured pipelines given their trial
    std::map<std::string, std::string> m_lastProblem; // per source: a repeated failure is logged once
};

} // namespace bridge
