#pragma once

#include "SyphonRuntime.h"
#include "status/Models.h"
#include "support/Clock.h"
#include "support/Guarded.h"
#include "support/SharedBytes.h"
#include "video/CaptureGrid.h"
#include "video/EncodePacing.h"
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
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

class SerialQueue;

/// The list of video sources, on-demand capture and the latest JPEG of each source. The capture tick encodes the
/// test pattern and frame-sharing textures itself and looks after the runtime's sources; sources of a runtime that
/// encodes on arrival (capture pipelines) encode on their own threads, at the highest rate their viewers ask for, and
/// hand each JPEG over to be stored as it comes.
class SourceManager : public std::enable_shared_from_this<SourceManager> {
public:
    static constexpr std::string_view kTestSourceID = "bridge-test-pattern";
    static constexpr std::chrono::nanoseconds kCapturePeriod { 16'666'667 };
    static constexpr double kJPEGQuality = 0.64;
    static constexpr double kMaxTextureDimension = 1600;
    /// A viewer's frame interval when it names none: a stream's default rate, 30 a second.
    static constexpr std::int64_t kDefaultViewerIntervalNanos = 33'333'333;

    /// Takes the runtime loaded (none: the test source alone) and lists the test source; does not start capturing.
    static std::shared_ptr<SourceManager> create(std::uint16_t port, std::string advertisedHost,
        std::unique_ptr<SyphonRuntime> runtime = nullptr, ReferenceDateClock clock = systemReferenceDateSeconds,
        CaptureTiming timing = {});

    /// Hands the capture queue's teardown to that queue; waits on no other queue.
    ~SourceManager() noexcept;
    SourceManager(SourceManager const&) = delete;
    SourceManager& operator=(SourceManager const&) = delete;

    /// First discovery on the calling thread, then the 60-per-second capture timer. Does nothing while started.
    void start();
    /// Stops capture, forgets all activations and disconnects every Syphon client (waiting for that on the capture
    /// queue). Sources, latest frames and frame counters stay.
    void stop();

    /// One viewer more / fewer for the source, who is sent a frame every `frameIntervalNanos`; a source is encoded as
    /// often as its most frequent viewer is sent frames.
    void activate(std::string const& sourceID, std::int64_t frameIntervalNanos = kDefaultViewerIntervalNanos);
    void deactivate(std::string const& sourceID, std::int64_t frameIntervalNanos = kDefaultViewerIntervalNanos);

    SharedBytes latestFrame(std::string const& sourceID) const;
    std::vector<BridgeSource> allSources() const;
    bool syphonAvailable() const { return m_syphonAvailable; }
    std::string frameworkPath() const { return m_frameworkPath; }
    void setAdvertisedHost(std::string host);
    /// The Studio port the stream URLs carry: the one bound, which differs from the one asked for with port 0.
    void setAdvertisedPort(std::uint16_t port);

    /// `callback` runs on the thread that stored the frame (the capture queue or a source's own), outside the lock,
    /// each time a source that had no latest frame gets one, so that a viewer waiting for it need not wait for its next
    /// poll. Kept only while `owner` lives.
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
        std::map<std::string, std::multiset<std::int64_t>> viewerIntervals; // one entry per viewer
        std::map<std::string, std::shared_ptr<EncodeDemand>> demands; // per source that ever encoded on arrival
        std::string advertisedHost;
        std::uint16_t advertisedPort = 0;
        std::vector<FirstFrameObserver> firstFrameObservers;
    };

    void encodeRuntimeFramesOnArrival();
    std::shared_ptr<EncodeDemand> demandFor(std::string const& sourceID);
    static void updateDemand(State& state, std::string const& sourceID);
    void storeArrivedFrame(std::string const& sourceID, EncodedFrame frame);
    static void releaseOffThread(std::shared_ptr<SourceManager> self);
    void disconnectVanishedSources();
    void refreshSources();
    void startTimer();
    void scheduleTick(std::uint64_t deadlineNanos);
    void captureTick();
    void updateFrame(std::string const& id, SharedBytes frame, std::int64_t width, std::int64_t height, double now);
    static std::vector<FirstFrameObserver> storeFrame(State& state, std::string const& id, SharedBytes frame,
        std::int64_t width, std::int64_t height, double now, std::int64_t frames);
    static void tellFirstFrame(std::string const& id, std::vector<FirstFrameObserver> const& observers);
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
