#pragma once

#include "VideoFrame.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace bridge {

/// The runtime's pipelines that run and those whose threads are still busy after they were let go, shared with those
/// threads so that releasing the runtime can wait a moment for them.
struct PipelineCensus {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0; // starting or playing, not yet let go
    std::size_t retiring = 0; // let go, still starting or going to NULL
};

/// One capture pipeline's life. It is built and started on a thread of its own, since a start may block for as long
/// as its source does (a FIFO with no writer, a peer that does not answer); each frame is encoded on the sink's
/// streaming thread as it arrives and handed over at once; its health is read from its bus; and it goes to NULL on a
/// thread of its own once let go, after its start if that still runs. Nothing here ever waits on the caller's queue.
class CapturePipeline : public std::enable_shared_from_this<CapturePipeline> {
public:
    /// Makes the pipeline's element (owned by the caller), or null with the reason set.
    using Builder = std::function<GstElement*(std::string& problem)>;

    struct Setup {
        std::string sourceID;
        Builder build;
        FrameEncoderFactory makeEncoder; // called on the start thread
        FrameReadyHandler frameReady; // called on the streaming thread with each frame encoded
    };

    static constexpr char kStartThreadName[] = "video-start";
    static constexpr char kTeardownThreadName[] = "video-teardown";

    /// Starts it on a thread of its own and returns at once.
    static std::shared_ptr<CapturePipeline> launch(Setup setup, std::shared_ptr<PipelineCensus> census);

    CapturePipeline(Setup setup, std::shared_ptr<PipelineCensus> census);
    ~CapturePipeline();
    CapturePipeline(CapturePipeline const&) = delete;
    CapturePipeline& operator=(CapturePipeline const&) = delete;

    /// Why it could not start or stopped since; nothing while it starts or runs. From one thread at a time.
    std::optional<std::string> problem();
    /// Whether a frame reached its sink (encoded or not).
    bool hasDelivered() const { return m_delivered.load(std::memory_order_acquire); }
    /// Lets it go: no frame is handed over any more, and it stops on a thread of its own. Once only.
    void retire();

private:
    void runStart();
    GstElement* build(std::string& problem);
    std::optional<std::string> startPlaying(GstElement* pipeline);
    void onSample(GstAppSink* sink);
    void release();
    void finishRetiring();
    std::optional<std::string> problemOnBus();

    Setup m_setup;
    std::shared_ptr<PipelineCensus> const m_census;
    std::unique_ptr<FrameEncoder> m_encoder; // made before the pipeline plays; then the streaming thread's alone
    std::atomic<bool> m_delivered { false };
    std::atomic<bool> m_handingOver { true };
    // Written after each sample and read before the encoder is freed: the hand-over of the encoder from the
    // streaming thread, which GStreamer ends through locks of its own that tools cannot see.
    std::atomic<std::uint64_t> m_samplesDone { 0 };

    std::mutex m_mutex; // guards what follows
    GstElement* m_pipeline = nullptr;
    GstBus* m_bus = nullptr;
    bool m_starting = true;
    bool m_retired = false;
    std::optional<std::string> m_problem;
};

} // namespace bridge
