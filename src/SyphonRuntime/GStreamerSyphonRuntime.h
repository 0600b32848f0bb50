#pragma once

#include "CaptureDeviceMonitor.h"
#include "LinuxSyphonRuntime.h"
#include "SyphonRuntime.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

/// What every capture pipeline ends in: the conversion to the texture layout and a sink that keeps only the
/// newest frame.
inline constexpr char kCapturePipelineEnding[]
    = "videoconvert ! video/x-raw,format=BGRx ! appsink name=bridgesink max-buffers=1 drop=true";

/// The sample's first plane as a texture, without copying: BGRx with the stride GStreamer chose. Takes over the
/// sample's reference; null when it is not a BGRx frame that maps.
SyphonTexture textureFromSample(GstSample* sample, std::uint64_t arrivedAtNanos);

/// Initialises GStreamer once for the process; false when it cannot start (its message then went to the log).
bool initialiseGStreamer(SyphonLogSink const& log);

/// The runtime of this platform: capture devices and the user's pipelines as frame-sharing sources, each captured
/// by its own GStreamer pipeline that plays only while the source is connected. GStreamer's streaming threads
/// stay inside; the capture queue polls the newest sample as it would poll a texture.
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

    std::vector<SyphonSourceRecord> availableSources() override;
    std::optional<SyphonSourceRecord> descriptionForSourceID(std::string const& sourceID) override;
    bool connectSourceID(std::string const& sourceID) override;
    SyphonTexture latestTextureForSourceID(std::string const& sourceID) override;
    void disconnectSourceID(std::string const& sourceID) override;
    void disconnectAll() override;

    /// Pipelines that exist now (playing or starting); for tests.
    std::size_t runningPipelineCount() const;

    /// The id a configured pipeline is listed under.
    static std::string pipelineSourceID(std::string const& name);

    static constexpr std::uint64_t kRestartIntervalNanos = 1'000'000'000;

private:
    struct Pipeline;
    struct Client {
        std::unique_ptr<Pipeline> pipeline; // none while failed and waiting for its next start
        std::optional<std::uint64_t> lastStartNanos;
    };
    struct ConfiguredPipeline {
        std::string id;
        std::string name;
        std::string description; // the user's, with our ending appended
    };

    std::unique_ptr<Pipeline> startPipeline(std::string const& sourceID);
    bool isKnownSource(std::string const& sourceID);
    void reportProblem(std::string const& sourceID, std::string const& text);
    std::uint64_t nowNanos() const;

    Options m_options;
    std::vector<ConfiguredPipeline> m_pipelines; // in the settings' order, only those that parsed
    mutable std::mutex m_deviceMutex; // availableSources may run on the thread that starts the manager
    std::vector<CaptureDevice> m_devices;
    std::map<std::string, Client> m_clients; // capture queue only
    std::map<std::string, std::string> m_lastProblem; // per source: a repeated failure is logged once
};

} // namespace bridge
