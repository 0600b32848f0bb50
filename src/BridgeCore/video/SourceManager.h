#pragma once

#include "SyphonRuntime.h"
#include "status/Models.h"
#include "support/Clock.h"
#include "support/Guarded.h"
#include "support/SharedBytes.h"
#include "video/CaptureGrid.h"
#include "video/FrameRate.h"
#include "video/JPEGEncoder.h"
#include "video/ReferenceDate.h"
#include "video/SourceOrder.h"
#include "video/TestPatternJPEG.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

class SerialQueue;

/// The list of video sources, on-demand capture and the latest JPEG of each source. The capture tick encodes the
/// test pattern and frame-sharing textures itself; sources of a runtime that encodes on arrival (capture pipelines)
/// encode on their own threads, and their JPEGs are stored as they come and at each tick.
class SourceManager : public std::enable_shared_from_this<SourceManager> {
public:
    static constexpr std::string_view kTestSourceID = "bridge-test-pattern";
    static constexpr std::chrono::nanoseconds kCapturePeriod { 16'666'667 };
    static constexpr double kJPEGQuality = 0.64;
    static constexpr double kMaxTextureDimension = 1600;

    /// Loads the runtime (it is given loaded) and lists the test source; does not start capturing.
    static std::shared_ptr<SourceManager> create(std::uint16_t port, std::string advertisedHost,
        std::unique_ptr<SyphonRuntime> runtime = makeSystemSyphonRuntime(),
        ReferenceDateClock clock = systemReferenceDateSeconds, CaptureTiming timing = {});

    /// Hands the capture queue's teardown to that queue; waits on no other queue.
    ~SourceManager() noexcept;
    SourceManager(SourceManager const&) = delete;
    SourceManager& operator=(SourceManager const&) = delete;

    /// First discovery on the calling thread, then the 60-per-second capture timer. Does nothing while started.
    void start();
    /// Stops capture, forgets all activations and disconnects every Syphon client (waiting for that on the capture
    /// queue). Sources, latest frames and frame counters stay.
    void stop();

    void activate(std::string const& sourceID);
    void deactivate(std::string const& sourceID);

    SharedBytes latestFrame(std::string const& sourceID) const;
    std::vector<BridgeSource> allSources() const;
    bool syphonAvailable() const { return m_syphonAvailable; }
    std::string frameworkPath() const { return m_frameworkPath; }
    void setAdvertisedHost(std::string host);
    /// The Studio port the stream URLs carry: the one bound, which differs from the one asked for with port 0.
    void setAdvertisedPort(std::uint16_t port);

    /// `callback` runs on the capture queue, outside the lock, each time a source that had no latest frame gets
    /// one, so that a viewer waiting for it need not wait for its next poll. Kept only while `owner` lives.
    void observeFirstFrames(std::weak_ptr<void const> owner, std::function<void(std::string const& sourceID)> callback);

    /// Viewers counted now for the id (0 when there is no entry); for leak tests.
    std::int64_t activationCount(std::string const& sourceID) const;

    /// Returns once the work queued so far on the capture queue has run; for tests.
    void waitForCaptureQueue();

private:
    SourceManager(std::uint16_t port, std::string advertisedHost, std::unique_ptr<SyphonRuntime> runtime,
        ReferenceDateClock clock, CaptureTiming timing);

    struct FirstFrameObserver {
        std::weak_ptr<void const> owner;
        std::function<void(std::string const&)> callback;
    };

    struct State {
        std::map<std::string, BridgeSource> sources;
        std::map<std::string, SharedBytes> latestFrames;
        std::map<std::string, std::int64_t> activeSourceCounts;
        std::map<std::string, FrameCounter> frameCounters;
        std::string advertisedHost;
        std::uint16_t advertisedPort = 0;
        std::vector<FirstFrameObserver> firstFrameObservers;
    };

    void encodeRuntimeFramesOnArrival();
    void storeEncodedFrame(std::string const& sourceID);
    void disconnectVanishedSources();
    void refreshSources();
    void startTimer();
    void scheduleTick(std::uint64_t deadlineNanos);
    void captureTick();
    void updateFrame(std::string const& id, SharedBytes frame, std::int64_t width, std::int64_t height, double now);
    static BridgeSource sourceFromDiscovery(SyphonSourceRecord const& record, BridgeSource const* previous);

    ReferenceDateClock const m_clock;
    CaptureTiming const m_timing;
    bool const m_syphonAvailable;
    std::string const m_frameworkPath;
    Guarded<State> m_state;
    std::atomic<bool> m_started { false }; // touched by start() and stop()

    // The capture queue is declared before what it uses so that it is destroyed last. Everything below it is
    // touched only on the capture queue (the runtime's `availableSources` aside, which the first discovery of
    // `start()` calls on the calling thread).
    std::unique_ptr<SerialQueue> const m_captureQueue;
    std::unique_ptr<SyphonRuntime> m_runtime;
    JPEGEncoder m_encoder;
    std::shared_ptr<TestPatternJPEG> const m_testPatternJPEG = std::make_shared<TestPatternJPEG>(kJPEGQuality);
    std::unique_ptr<DeadlineTimer> m_timer;
    std::uint64_t m_timerGeneration = 0;
    std::uint64_t m_gridStartNanos = 0;
    std::int64_t m_tickIndex = 0;
    double m_lastDiscoveryRefresh = 0;
};

} // namespace bridge
