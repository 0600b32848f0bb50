#include "GStreamerSyphonRuntime.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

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

    Pipeline() = default;
    Pipeline(Pipeline const&) = delete;
    Pipeline& operator=(Pipeline const&) = delete;

    // Going to NULL joins the streaming threads and closes what the elements opened, before anything is freed.
    ~Pipeline()
    {
        if (pipeline)
            gst_element_set_state(pipeline, GST_STATE_NULL);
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

    SyphonTexture newestFrame() const
    {
        auto* sample = gst_app_sink_try_pull_sample(sink, 0);
        return sample ? textureFromSample(sample, lastArrivalNanos.load(std::memory_order_relaxed)) : SyphonTexture();
    }
};

GStreamerSyphonRuntime::GStreamerSyphonRuntime(Options options)
    : m_options(std::move(options))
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
        auto description = setting.launchDescription + " ! " + kCapturePipelineEnding;
        // Parsing makes the elements but starts nothing: no thread runs and no device opens before PLAYING.
        GError* error = nullptr;
        auto* parsed = gst_parse_launch(description.c_str(), &error);
        if (parsed)
            gst_object_unref(parsed);
        if (error || !parsed) {
            m_options.log("Video pipeline \"" + name + "\" could not be used: " + takeErrorText(error));
            continue;
        }
        m_pipelines.push_back({ id, name, std::move(description) });
    }
}

GStreamerSyphonRuntime::~GStreamerSyphonRuntime()
{
    disconnectAll();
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

void GStreamerSyphonRuntime::reportProblem(std::string const& sourceID, std::string const& text)
{
    auto& last = m_lastProblem[sourceID];
    if (last == text)
        return;
    last = text;
    auto const description = descriptionForSourceID(sourceID);
    auto const name = description ? description->name : sourceID;
    m_options.log("Video source \"" + name + "\" stopped: " + text);
}

std::unique_ptr<GStreamerSyphonRuntime::Pipeline> GStreamerSyphonRuntime::startPipeline(std::string const& sourceID)
{
    auto pipeline = std::make_unique<Pipeline>();
    GError* error = nullptr;
    auto const configured
        = std::find_if(m_pipelines.begin(), m_pipelines.end(), [&](auto const& known) { return known.id == sourceID; });
    if (configured != m_pipelines.end()) {
        pipeline->pipeline = gst_parse_launch(configured->description.c_str(), &error);
    } else if (m_options.deviceMonitor) {
        auto* source = m_options.deviceMonitor->makeSourceElement(sourceID);
        auto* ending = source ? gst_parse_bin_from_description(kCapturePipelineEnding, TRUE, &error) : nullptr;
        if (source && ending) {
            pipeline->pipeline = gst_pipeline_new(nullptr);
            gst_bin_add_many(GST_BIN(pipeline->pipeline), source, ending, nullptr);
            if (!gst_element_link(source, ending)) {
                reportProblem(sourceID, "the device's output cannot be converted");
                return nullptr;
            }
        } else if (source) {
            gst_object_unref(gst_object_ref_sink(source));
        }
    }
    if (error || !pipeline->pipeline) {
        reportProblem(sourceID, error ? takeErrorText(error) : "the source is gone");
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
    callbacks.new_sample = [](GstAppSink*, gpointer data) {
        static_cast<Pipeline*>(data)->lastArrivalNanos.store(steadyNanos(), std::memory_order_relaxed);
        return GST_FLOW_OK;
    };
    // The pipeline outlives its callbacks: going to NULL in its destructor ends the streaming threads first.
    gst_app_sink_set_callbacks(pipeline->sink, &callbacks, pipeline.get(), nullptr);
    if (gst_element_set_state(pipeline->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        reportProblem(sourceID, pipeline->problem().value_or("the pipeline did not start"));
        return nullptr;
    }
    return pipeline;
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

SyphonTexture GStreamerSyphonRuntime::latestTextureForSourceID(std::string const& sourceID)
{
    auto entry = m_clients.find(sourceID);
    if (entry == m_clients.end()) {
        if (!connectSourceID(sourceID))
            return {};
        entry = m_clients.find(sourceID);
    }
    auto& client = entry->second;
    if (client.pipeline) {
        if (auto const problem = client.pipeline->problem()) {
            reportProblem(sourceID, *problem);
            client.pipeline.reset();
        }
    }
    if (!client.pipeline) {
        auto const now = nowNanos();
        if (client.lastStartNanos && now - *client.lastStartNanos < kRestartIntervalNanos)
            return {};
        client.lastStartNanos = now;
        client.pipeline = startPipeline(sourceID);
        if (!client.pipeline)
            return {};
    }
    return client.pipeline->newestFrame();
}

void GStreamerSyphonRuntime::disconnectSourceID(std::string const& sourceID)
{
    m_clients.erase(sourceID);
}

void GStreamerSyphonRuntime::disconnectAll()
{
    m_clients.clear();
}

std::size_t GStreamerSyphonRuntime::runningPipelineCount() const
{
    return static_cast<std::size_t>(std::count_if(
        m_clients.begin(), m_clients.end(), [](auto const& entry) { return entry.second.pipeline != nullptr; }));
}

} // namespace bridge
