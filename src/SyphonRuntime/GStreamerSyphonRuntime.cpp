#include "GStreamerSyphonRuntime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <utility>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <pthread.h>

namespace bridge {

namespace {

constexpr char kPipelineAppName[] = "GStreamer";

std::string takeErrorText(GError* error)
{
    std::string text = error && error->message ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

/// A sample kept mapped for as long as a texture borrows its pixels. It owns the sample from the start and unmaps
/// only a frame that was mapped: GStreamer's unmap and unref do not accept what was never mapped or is null.
class MappedSample {
public:
    explicit MappedSample(GstSample* sample)
        : m_sample(sample)
    {
    }
    MappedSample(MappedSample const&) = delete;
    MappedSample& operator=(MappedSample const&) = delete;
    ~MappedSample()
    {
        if (m_mapped)
            gst_video_frame_unmap(&m_frame);
        if (m_sample)
            gst_sample_unref(m_sample);
    }

    bool map(GstVideoInfo const& info, GstBuffer* buffer)
    {
        m_mapped = gst_video_frame_map(&m_frame, const_cast<GstVideoInfo*>(&info), buffer, GST_MAP_READ) != FALSE;
        return m_mapped;
    }
    GstVideoFrame const& frame() const { return m_frame; }

private:
    GstSample* m_sample = nullptr;
    GstVideoFrame m_frame {};
    bool m_mapped = false;
};

std::uint64_t steadyNanos()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

SyphonTexture textureFromSample(GstSample* sample, std::uint64_t arrivedAtNanos)
{
    auto mapped = std::make_shared<MappedSample>(sample);
    GstVideoInfo info;
    auto* caps = gst_sample_get_caps(sample);
    auto* buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)
        || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx || !mapped->map(info, buffer))
        return {};
    auto const& frame = mapped->frame();
    auto const stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    auto const height = GST_VIDEO_FRAME_HEIGHT(&frame);
    if (stride <= 0 || height <= 0)
        return {};
    auto const* pixels = static_cast<std::uint8_t const*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    auto const* mapEnd = static_cast<std::uint8_t const*>(frame.map[0].data) + frame.map[0].size;
    CPUTexture texture;
    texture.width = GST_VIDEO_FRAME_WIDTH(&frame);
    texture.height = height;
    texture.bytesPerRow = static_cast<std::size_t>(stride);
    texture.borrowedPixels = pixels;
    texture.borrowedBytes = static_cast<std::size_t>(mapEnd - pixels);
    texture.owner = std::move(mapped);
    texture.arrivedAtNanos = arrivedAtNanos;
    if (!texture.isWellFormed())
        return {};
    return std::make_shared<CPUTexture const>(std::move(texture));
}

namespace {

std::optional<FrameLayout> frameLayout(GstVideoFormat format)
{
    switch (format) {
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_YV12:
        return FrameLayout::I420;
    case GST_VIDEO_FORMAT_NV12:
        return FrameLayout::NV12;
    case GST_VIDEO_FORMAT_NV21:
        return FrameLayout::NV21;
    case GST_VIDEO_FORMAT_YUY2:
        return FrameLayout::YUY2;
    case GST_VIDEO_FORMAT_UYVY:
        return FrameLayout::UYVY;
    case GST_VIDEO_FORMAT_BGRx:
        return FrameLayout::BGRX;
    case GST_VIDEO_FORMAT_BGRA:
        return FrameLayout::BGRA;
    default:
        return std::nullopt;
    }
}

/// A buffer mapped for reading while one encode looks at it.
class MappedBuffer {
public:
    explicit MappedBuffer(GstBuffer* buffer)
        : m_buffer(buffer)
    {
        m_mapped = buffer && gst_buffer_map(buffer, &m_info, GST_MAP_READ);
    }
    MappedBuffer(MappedBuffer const&) = delete;
    MappedBuffer& operator=(MappedBuffer const&) = delete;
    ~MappedBuffer()
    {
        if (m_mapped)
            gst_buffer_unmap(m_buffer, &m_info);
    }
    std::optional<std::span<std::uint8_t const>> bytes() const
    {
        if (!m_mapped)
            return std::nullopt;
        return std::span<std::uint8_t const>(static_cast<std::uint8_t const*>(m_info.data), m_info.size);
    }

private:
    GstBuffer* m_buffer = nullptr;
    GstMapInfo m_info {};
    bool m_mapped = false;
};

/// Encodes the sample with the encoder; the sample stays the caller's.
std::optional<EncodedFrame> encodeSample(GstSample* sample, FrameEncoder& encoder)
{
    auto* caps = gst_sample_get_caps(sample);
    auto* buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer || gst_caps_is_empty(caps))
        return std::nullopt;
    VideoFrame frame;
    if (gst_structure_has_name(gst_caps_get_structure(caps, 0), "image/jpeg")) {
        MappedBuffer mapped(buffer);
        auto const bytes = mapped.bytes();
        if (!bytes)
            return std::nullopt;
        frame.layout = FrameLayout::JPEG;
        frame.bytes = *bytes;
        return encoder.encode(frame);
    }
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps))
        return std::nullopt;
    auto const layout = frameLayout(GST_VIDEO_INFO_FORMAT(&info));
    MappedSample mapped(gst_sample_ref(sample));
    if (!layout || !mapped.map(info, buffer))
        return std::nullopt;
    auto const& video = mapped.frame();
    frame.layout = *layout;
    auto const& colorimetry = GST_VIDEO_INFO_COLORIMETRY(&info);
    frame.fullRange = colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    frame.matrix = colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT709 ? YUVMatrix::BT709 : YUVMatrix::BT601;
    frame.width = GST_VIDEO_FRAME_WIDTH(&video);
    frame.height = GST_VIDEO_FRAME_HEIGHT(&video);
    auto const components = *layout == FrameLayout::I420 ? 3u : GST_VIDEO_FRAME_N_PLANES(&video);
    for (guint index = 0; index < components && index < 3; ++index) {
        // I420 and YV12 differ only in where the planes lie: read them by component.
        auto const component = *layout == FrameLayout::I420 ? index : 0;
        auto const plane = *layout == FrameLayout::I420 ? GST_VIDEO_FRAME_COMP_PLANE(&video, component) : index;
        auto const stride = GST_VIDEO_FRAME_PLANE_STRIDE(&video, plane);
        if (stride <= 0)
            return std::nullopt;
        frame.planes[index] = *layout == FrameLayout::I420
            ? static_cast<std::uint8_t const*>(GST_VIDEO_FRAME_COMP_DATA(&video, component))
            : static_cast<std::uint8_t const*>(GST_VIDEO_FRAME_PLANE_DATA(&video, plane));
        frame.strides[index] = static_cast<std::size_t>(stride);
    }
    return encoder.encode(frame);
}

} // namespace

bool initialiseGStreamer(SyphonLogSink const& log)
{
    static std::once_flag once;
    static bool initialised = false;
    static std::string failure;
    std::call_once(once, [] {
        GError* error = nullptr;
        initialised = gst_init_check(nullptr, nullptr, &error) != FALSE;
        if (!initialised) {
            failure = takeErrorText(error);
            return;
        }
        if (error)
            g_error_free(error);
        // Streaming threads come from GLib's shared pool, which would keep finished ones waiting for the next
        // task for many seconds; here a thread ends with its pipeline.
        g_thread_pool_set_max_unused_threads(0);
    });
    if (!initialised && log)
        log("GStreamer could not start: " + failure);
    return initialised;
}

/// One playing pipeline and the two ends the runtime reads: the appsink and the bus.
struct GStreamerSyphonRuntime::Pipeline {
    GstElement* pipeline = nullptr;
    GstAppSink* sink = nullptr;
    GstBus* bus = nullptr;
    // When the newest sample reached the sink, written on the streaming thread; for measuring the delay to a viewer.
    std::atomic<std::uint64_t> lastArrivalNanos { 0 };

    // While frames are encoded on arrival: the source's own encoder, used only on the sink's streaming thread, and
    // the newest JPEG, handed over once under its lock. The pipeline owns copies of all it calls, so that its
    // teardown may outlive the runtime.
    std::string sourceID;
    std::unique_ptr<FrameEncoder> encoder; // under encoderMutex
    std::mutex encoderMutex;
    FrameReadyHandler frameReady;
    std::mutex newestMutex;
    std::optional<EncodedFrame> newest;
    std::atomic<bool> delivered { false };
    std::atomic<bool> retired { false };
    bool counted = false; // among the running pipelines

    Pipeline() = default;
    Pipeline(Pipeline const&) = delete;
    Pipeline& operator=(Pipeline const&) = delete;

    // Going to NULL joins the streaming threads and closes what the elements opened, before anything is freed.
    ~Pipeline()
    {
        if (pipeline)
            gst_element_set_state(pipeline, GST_STATE_NULL);
        {
            // GStreamer joined the streaming thread through its own locks; this one shows the hand-over to tools.
            std::lock_guard lock(encoderMutex);
            encoder.reset();
        }
        if (sink)
            gst_object_unref(sink);
        if (bus)
            gst_object_unref(bus);
        if (pipeline)
            gst_object_unref(pipeline);
        // GLib keeps a finished streaming thread waiting for the next task; nothing runs for an unwatched source.
        g_thread_pool_stop_unused_threads();
    }

    /// Why the pipeline stopped, from the messages it posted since the last look; nothing while it runs.
    std::optional<std::string> problem() const
    {
        std::optional<std::string> found;
        while (auto* message = gst_bus_pop(bus)) {
            if (!found && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                found = takeErrorText(error);
            } else if (!found && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
                found = "the stream ended";
            }
            gst_message_unref(message);
        }
        return found;
    }

    /// On the sink's streaming thread, for every sample: encode it and tell the manager.
    void encodeArrivedSample()
    {
        auto* sample = gst_app_sink_try_pull_sample(sink, 0);
        if (!sample)
            return;
        auto const arrivedAt = steadyNanos();
        std::optional<EncodedFrame> encoded;
        {
            std::lock_guard lock(encoderMutex);
            if (encoder && !retired.load())
                encoded = encodeSample(sample, *encoder);
        }
        gst_sample_unref(sample);
        if (!encoded)
            return;
        encoded->arrivedAtNanos = arrivedAt;
        {
            std::lock_guard lock(newestMutex);
            newest = std::move(encoded);
        }
        delivered.store(true);
        if (frameReady && !retired.load())
            frameReady(sourceID);
    }

    std::optional<EncodedFrame> takeNewest()
    {
        std::lock_guard lock(newestMutex);
        return std::exchange(newest, std::nullopt);
    }

    SyphonTexture newestFrame() const
    {
        auto* sample = gst_app_sink_try_pull_sample(sink, 0);
        if (!sample)
            return {};
        // The sink signals a sample after queueing it, so the first one may be taken before it was stamped.
        auto const stamped = lastArrivalNanos.load(std::memory_order_relaxed);
        return textureFromSample(sample, stamped ? stamped : steadyNanos());
    }
};

namespace {

// What a pipeline ends in while frames are encoded on arrival: the formats the encoder reads as they come (anything
// else converted to the nearest of them, alpha kept), or a JPEG as it came; then a queue that keeps only the newest
// frame of a live source, so that it never waits for the encoder, and the sink, on whose streaming thread the encoder
// runs. The queue leaks only once the pipeline is known to be live (startPipeline).
constexpr char kNewestFrameQueueName[] = "bridgenewest";
constexpr char kNewestFrameQueue[] = "queue name=bridgenewest max-size-buffers=1 max-size-bytes=0 max-size-time=0";
constexpr char kSinkProperties[] = "appsink name=bridgesink max-buffers=1 drop=true";

std::string rawEncodingEnding()
{
    return std::string("videoconvert ! video/x-raw,format={I420,YV12,NV12,NV21,YUY2,UYVY,BGRx,BGRA} ! ")
        + kNewestFrameQueue + " ! " + kSinkProperties;
}

std::string jpegEncodingEnding()
{
    return std::string("image/jpeg ! ") + kNewestFrameQueue + " ! " + kSinkProperties;
}

/// Whether the description parses into a pipeline; the parse error's text when it does not.
std::optional<std::string> parseProblem(std::string const& description)
{
    // Parsing makes the elements but starts nothing: no thread runs and no device opens before PLAYING.
    GError* error = nullptr;
    auto* parsed = gst_parse_launch(description.c_str(), &error);
    if (parsed)
        gst_object_unref(parsed);
    if (error || !parsed)
        return takeErrorText(error);
    return std::nullopt;
}

void nameCurrentThread(char const* name)
{
    pthread_setname_np(pthread_self(), name);
}

} // namespace

/// Pipelines going to NULL on threads of their own, counted so that the runtime's release can wait a moment.
struct GStreamerSyphonRuntime::Teardowns {
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = 0;
};

GStreamerSyphonRuntime::GStreamerSyphonRuntime(Options options)
    : m_options(std::move(options))
    , m_teardowns(std::make_shared<Teardowns>())
{
    if (!m_options.log)
        m_options.log = logSyphonLineToStandardError;
    for (auto const& setting : m_options.pipelines) {
        auto const name = setting.name.empty() ? std::string("Untitled Pipeline") : setting.name;
        auto const id = pipelineSourceID(name);
        if (std::any_of(m_pipelines.begin(), m_pipelines.end(), [&](auto const& known) { return known.id == id; })) {
            m_options.log("Video pipeline \"" + name + "\" is named twice; only the first is listed");
            continue;
        }
        // A source of raw video gets the raw ending; one whose output cannot be converted (a JPEG source) links to
        // the JPEG ending instead.
        ConfiguredPipeline configured { id, name, setting.launchDescription + " ! " + kCapturePipelineEnding,
            setting.launchDescription + " ! " + rawEncodingEnding() };
        auto problem = parseProblem(configured.encodingDescription);
        if (problem) {
            auto const jpeg = setting.launchDescription + " ! " + jpegEncodingEnding();
            if (!parseProblem(jpeg)) {
                configured.encodingDescription = jpeg;
                configured.description = setting.launchDescription + " ! jpegdec ! " + kCapturePipelineEnding;
                problem.reset();
            }
        }
        if (problem) {
            m_options.log("Video pipeline \"" + name + "\" could not be used: " + *problem);
            continue;
        }
        m_pipelines.push_back(std::move(configured));
    }
}

GStreamerSyphonRuntime::~GStreamerSyphonRuntime()
{
    disconnectAll();
    // Most pipelines stop in a few milliseconds; one that takes longer finishes on its own thread after the runtime
    // is gone rather than holding up whoever releases it (the bridge's exit among them).
    std::unique_lock lock(m_teardowns->mutex);
    m_teardowns->finished.wait_for(lock, kTeardownPatience, [&] { return m_teardowns->running == 0; });
}

void GStreamerSyphonRuntime::encodeFramesOnArrival(FrameEncoderFactory makeEncoder, FrameReadyHandler frameReady)
{
    m_makeEncoder = std::move(makeEncoder);
    m_frameReady = std::move(frameReady);
}

std::string GStreamerSyphonRuntime::pipelineSourceID(std::string const& name)
{
    return "pipeline:" + name;
}

std::vector<SyphonSourceRecord> GStreamerSyphonRuntime::availableSources()
{
    auto devices = m_options.deviceMonitor ? m_options.deviceMonitor->devices() : std::vector<CaptureDevice>();
    std::vector<SyphonSourceRecord> records;
    records.reserve(devices.size() + m_pipelines.size());
    for (auto const& device : devices)
        records.push_back({ device.id, device.name, device.origin });
    for (auto const& pipeline : m_pipelines)
        records.push_back({ pipeline.id, pipeline.name, kPipelineAppName });
    std::lock_guard lock(m_deviceMutex);
    for (auto& record : records) {
        if (auto const found = m_connected.find(record.id); found != m_connected.end())
            record.connected = found->second;
    }
    m_devices = std::move(devices);
    return records;
}

std::optional<SyphonSourceRecord> GStreamerSyphonRuntime::descriptionForSourceID(std::string const& sourceID)
{
    for (auto const& pipeline : m_pipelines) {
        if (pipeline.id == sourceID) {
            return SyphonSourceRecord { pipeline.id, pipeline.name, kPipelineAppName };
        }
    }
    std::lock_guard lock(m_deviceMutex);
    for (auto const& device : m_devices) {
        if (device.id == sourceID) {
            return SyphonSourceRecord { device.id, device.name, device.origin };
        }
    }
    return std::nullopt;
}

bool GStreamerSyphonRuntime::isKnownSource(std::string const& sourceID)
{
    return descriptionForSourceID(sourceID).has_value();
}

std::uint64_t GStreamerSyphonRuntime::nowNanos() const
{
    return m_options.monotonicNanos ? m_options.monotonicNanos() : steadyNanos();
}

void GStreamerSyphonRuntime::setConnected(std::string const& sourceID, bool connected)
{
    std::lock_guard lock(m_deviceMutex);
    m_connected[sourceID] = connected;
}

void GStreamerSyphonRuntime::reportProblem(std::string const& sourceID, std::string const& text)
{
    setConnected(sourceID, false);
    auto& last = m_lastProblem[sourceID];
    if (last == text)
        return;
    last = text;
    auto const description = descriptionForSourceID(sourceID);
    auto const name = description ? description->name : sourceID;
    m_options.log("Video source \"" + name + "\" stopped: " + text);
}

GstElement* GStreamerSyphonRuntime::makeDevicePipeline(std::string const& sourceID, std::string& problem)
{
    auto* source = m_options.deviceMonitor->makeSourceElement(sourceID);
    if (!source) {
        problem = "the source is gone";
        return nullptr;
    }
    auto* pipeline = gst_pipeline_new(nullptr);
    gst_bin_add(GST_BIN(pipeline), source);
    std::vector<std::string> endings;
    auto* caps = m_options.deviceMonitor->deviceCaps(sourceID);
    auto const jpegMode = m_makeEncoder ? preferredJPEGMode(caps) : std::nullopt;
    if (caps)
        gst_caps_unref(caps);
    // A camera whose largest size comes faster as MJPEG is captured in that mode and its JPEGs used as they come.
    if (jpegMode) {
        endings = { "image/jpeg,width=" + std::to_string(jpegMode->width)
            + ",height=" + std::to_string(jpegMode->height) + " ! " + jpegEncodingEnding() };
    } else if (m_makeEncoder) {
        endings = { rawEncodingEnding(), jpegEncodingEnding() };
    } else {
        endings = { kCapturePipelineEnding, std::string("jpegdec ! ") + kCapturePipelineEnding };
    }
    for (auto const& description : endings) {
        GError* error = nullptr;
        auto* ending = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
        if (!ending) {
            problem = takeErrorText(error);
            continue;
        }
        if (error)
            g_error_free(error);
        gst_bin_add(GST_BIN(pipeline), ending);
        if (gst_element_link(source, ending))
            return pipeline;
        gst_bin_remove(GST_BIN(pipeline), ending);
        problem = "the device's output cannot be converted";
    }
    gst_object_unref(pipeline);
    return nullptr;
}

std::unique_ptr<GStreamerSyphonRuntime::Pipeline> GStreamerSyphonRuntime::startPipeline(std::string const& sourceID)
{
    auto pipeline = std::make_unique<Pipeline>();
    std::string problem = "the source is gone";
    auto const configured
        = std::find_if(m_pipelines.begin(), m_pipelines.end(), [&](auto const& known) { return known.id == sourceID; });
    if (configured != m_pipelines.end()) {
        GError* error = nullptr;
        auto const& description = m_makeEncoder ? configured->encodingDescription : configured->description;
        pipeline->pipeline = gst_parse_launch(description.c_str(), &error);
        if (error) {
            problem = takeErrorText(error);
            if (pipeline->pipeline)
                gst_object_unref(std::exchange(pipeline->pipeline, nullptr));
        }
    } else if (m_options.deviceMonitor) {
        pipeline->pipeline = makeDevicePipeline(sourceID, problem);
    }
    if (!pipeline->pipeline) {
        reportProblem(sourceID, problem);
        return nullptr;
    }
    pipeline->bus = gst_element_get_bus(pipeline->pipeline);
    auto* sink = gst_bin_get_by_name(GST_BIN(pipeline->pipeline), "bridgesink");
    pipeline->sink = sink ? GST_APP_SINK(sink) : nullptr;
    if (!pipeline->sink) {
        reportProblem(sourceID, "the pipeline has no frame sink");
        return nullptr;
    }
    GstAppSinkCallbacks callbacks {};
    if (m_makeEncoder) {
        pipeline->sourceID = sourceID;
        pipeline->encoder = m_makeEncoder();
        pipeline->frameReady = m_frameReady;
        callbacks.new_sample = [](GstAppSink*, gpointer data) {
            static_cast<Pipeline*>(data)->encodeArrivedSample();
            return GST_FLOW_OK;
        };
    } else {
        callbacks.new_sample = [](GstAppSink*, gpointer data) {
            static_cast<Pipeline*>(data)->lastArrivalNanos.store(steadyNanos(), std::memory_order_relaxed);
            return GST_FLOW_OK;
        };
    }
    // The pipeline outlives its callbacks: going to NULL in its destructor ends the streaming threads first.
    gst_app_sink_set_callbacks(pipeline->sink, &callbacks, pipeline.get(), nullptr);
    // Not connected until its first frame.
    setConnected(sourceID, false);
    // Only a live source may run ahead of the encoder, its older frames dropped. One that is not live (a file, a test
    // picture without is-live) is paced by the sink's clock alone: a leaky queue would let it race through its frames,
    // drop all but a few and end a file within moments. A live source gives nothing before PLAYING, so the queue is
    // made leaky in time.
    auto const paused = gst_element_set_state(pipeline->pipeline, GST_STATE_PAUSED);
    if (paused == GST_STATE_CHANGE_NO_PREROLL) {
        if (auto* queue = gst_bin_get_by_name(GST_BIN(pipeline->pipeline), kNewestFrameQueueName)) {
            gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
            gst_object_unref(queue);
        }
    }
    if (paused == GST_STATE_CHANGE_FAILURE
        || gst_element_set_state(pipeline->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        reportProblem(sourceID, pipeline->problem().value_or("the pipeline did not start"));
        retire(std::move(pipeline));
        return nullptr;
    }
    pipeline->counted = true;
    m_runningPipelines.fetch_add(1);
    return pipeline;
}

void GStreamerSyphonRuntime::retire(std::unique_ptr<Pipeline> pipeline)
{
    if (!pipeline)
        return;
    pipeline->retired.store(true);
    if (pipeline->counted)
        m_runningPipelines.fetch_sub(1);
    {
        std::lock_guard lock(m_teardowns->mutex);
        ++m_teardowns->running;
    }
    // Going to NULL waits for the streaming threads, which a stalled source or a slow element can hold for
    // seconds; on a thread of its own that delays no other source and no queue.
    std::thread([teardowns = m_teardowns, pipeline = std::move(pipeline)]() mutable {
        nameCurrentThread(kTeardownThreadName);
        pipeline.reset();
        std::lock_guard lock(teardowns->mutex);
        --teardowns->running;
        teardowns->finished.notify_all();
    }).detach();
}

std::size_t GStreamerSyphonRuntime::retiringPipelineCount() const
{
    std::lock_guard lock(m_teardowns->mutex);
    return m_teardowns->running;
}

bool GStreamerSyphonRuntime::connectSourceID(std::string const& sourceID)
{
    if (m_clients.contains(sourceID))
        return true;
    if (!isKnownSource(sourceID))
        return false;
    // A pipeline that cannot start keeps its client: the next fetch tries again once its second is over.
    Client client;
    client.lastStartNanos = nowNanos();
    client.pipeline = startPipeline(sourceID);
    m_clients.emplace(sourceID, std::move(client));
    return true;
}

GStreamerSyphonRuntime::Pipeline* GStreamerSyphonRuntime::livePipeline(std::string const& sourceID)
{
    auto entry = m_clients.find(sourceID);
    if (entry == m_clients.end()) {
        if (!connectSourceID(sourceID))
            return nullptr;
        entry = m_clients.find(sourceID);
    }
    auto& client = entry->second;
    if (client.pipeline) {
        if (auto const problem = client.pipeline->problem()) {
            reportProblem(sourceID, *problem);
            retire(std::move(client.pipeline));
        }
    }
    if (!client.pipeline) {
        auto const now = nowNanos();
        if (client.lastStartNanos && now - *client.lastStartNanos < kRestartIntervalNanos)
            return nullptr;
        client.lastStartNanos = now;
        client.pipeline = startPipeline(sourceID);
    }
    return client.pipeline.get();
}

SyphonTexture GStreamerSyphonRuntime::latestTextureForSourceID(std::string const& sourceID)
{
    if (m_makeEncoder)
        return {};
    auto* pipeline = livePipeline(sourceID);
    auto texture = pipeline ? pipeline->newestFrame() : SyphonTexture();
    if (texture)
        setConnected(sourceID, true);
    return texture;
}

std::optional<EncodedFrame> GStreamerSyphonRuntime::takeEncodedFrame(std::string const& sourceID)
{
    if (!m_makeEncoder)
        return std::nullopt;
    auto* pipeline = livePipeline(sourceID);
    auto frame = pipeline ? pipeline->takeNewest() : std::nullopt;
    if (frame)
        setConnected(sourceID, true);
    return frame;
}

void GStreamerSyphonRuntime::disconnectSourceID(std::string const& sourceID)
{
    auto entry = m_clients.find(sourceID);
    if (entry == m_clients.end())
        return;
    retire(std::move(entry->second.pipeline));
    m_clients.erase(entry);
}

void GStreamerSyphonRuntime::disconnectAll()
{
    for (auto& [id, client] : m_clients)
        retire(std::move(client.pipeline));
    m_clients.clear();
}

std::size_t GStreamerSyphonRuntime::runningPipelineCount() const
{
    return m_runningPipelines.load();
}

} // namespace bridge
