#include "CapturePipeline.h"

#include "GStreamerSample.h"
#include "GStreamerSupport.h"
#include "PipelineDescriptions.h"

#include <thread>
#include <utility>

namespace bridge {

std::shared_ptr<CapturePipeline> CapturePipeline::launch(Setup setup, std::shared_ptr<PipelineCensus> census)
{
    auto pipeline = std::make_shared<CapturePipeline>(std::move(setup), std::move(census));
    {
        std::lock_guard lock(pipeline->m_census->mutex);
        ++pipeline->m_census->running;
    }
    std::thread([pipeline] {
        nameCurrentThread(kStartThreadName);
        pipeline->runStart();
    }).detach();
    return pipeline;
}

CapturePipeline::CapturePipeline(Setup setup, std::shared_ptr<PipelineCensus> census)
    : m_setup(std::move(setup))
    , m_census(std::move(census))
{
}

CapturePipeline::~CapturePipeline()
{
    release();
}

void CapturePipeline::runStart()
{
    std::string problem = "the pipeline did not start";
    bool const retiredEarly = [&] {
        std::lock_guard lock(m_mutex);
        return m_retired;
    }();
    auto* pipeline = retiredEarly ? nullptr : build(problem);
    std::optional<std::string> failure;
    bool retired = false;
    {
        std::lock_guard lock(m_mutex);
        m_pipeline = pipeline;
        m_bus = pipeline ? gst_element_get_bus(pipeline) : nullptr;
        retired = m_retired;
    }
    if (!pipeline)
        failure = problem;
    else if (!retired)
        failure = startPlaying(pipeline);
    {
        std::lock_guard lock(m_mutex);
        m_starting = false;
        if (failure && !m_problem)
            m_problem = failure;
        retired = m_retired;
    }
    // Let go while it started: the teardown falls to this thread.
    if (retired)
        finishRetiring();
}

GstElement* CapturePipeline::build(std::string& problem)
{
    auto* pipeline = m_setup.build ? m_setup.build(problem) : nullptr;
    if (!pipeline)
        return nullptr;
    auto* sinkElement = gst_bin_get_by_name(GST_BIN(pipeline), kFrameSinkName);
    if (!sinkElement) {
        problem = "the pipeline has no frame sink";
        gst_object_unref(pipeline);
        return nullptr;
    }
    m_encoder = m_setup.makeEncoder ? m_setup.makeEncoder(m_setup.sourceID) : nullptr;
    GstAppSinkCallbacks callbacks {};
    callbacks.new_sample = [](GstAppSink* sink, gpointer data) {
        static_cast<CapturePipeline*>(data)->onSample(sink);
        return GST_FLOW_OK;
    };
    // This object outlives the callbacks: it goes to NULL, which ends the streaming threads, before it is freed.
    gst_app_sink_set_callbacks(GST_APP_SINK(sinkElement), &callbacks, this, nullptr);
    gst_object_unref(sinkElement);
    return pipeline;
}

std::optional<std::string> CapturePipeline::startPlaying(GstElement* pipeline)
{
    // Only a live source may run ahead of the encoder, its older frames dropped. One that is not live (a file, a test
    // picture without is-live) is paced by the sink's clock alone: a leaky queue would let it race through its frames,
    // drop all but a few and end a file within moments. A live source gives nothing before PLAYING, so the queue is
    // made leaky in time.
    auto const paused = gst_element_set_state(pipeline, GST_STATE_PAUSED);
    if (paused == GST_STATE_CHANGE_NO_PREROLL) {
        if (auto* queue = gst_bin_get_by_name(GST_BIN(pipeline), kNewestFrameQueueName)) {
            gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
            gst_object_unref(queue);
        }
        // A live source's frames come at its own pace: a sink that also waits for each frame's time falls a frame
        // behind, and the leaky queue then drops every other one (60 fps arrived as 30).
        if (auto* sink = gst_bin_get_by_name(GST_BIN(pipeline), kFrameSinkName)) {
            g_object_set(G_OBJECT(sink), "sync", FALSE, nullptr);
            gst_object_unref(sink);
        }
    }
    if (paused != GST_STATE_CHANGE_FAILURE
        && gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE)
        return std::nullopt;
    return problemOnBus().value_or("the pipeline did not start");
}

void CapturePipeline::onSample(GstAppSink* sink)
{
    auto* sample = gst_app_sink_try_pull_sample(sink, 0);
    if (!sample)
        return;
    auto const arrivedAt = steadyNanos();
    m_delivered.store(true, std::memory_order_release);
    std::optional<EncodedFrame> encoded;
    if (m_encoder && m_handingOver.load())
        encoded = encodeSample(sample, *m_encoder);
    gst_sample_unref(sample);
    m_samplesDone.fetch_add(1, std::memory_order_release);
    if (!encoded || !m_handingOver.load() || !m_setup.frameReady)
        return;
    encoded->arrivedAtNanos = arrivedAt;
    m_setup.frameReady(m_setup.sourceID, std::move(*encoded));
}

std::optional<std::string> CapturePipeline::problemOnBus()
{
    std::optional<std::string> found;
    while (auto* message = m_bus ? gst_bus_pop(m_bus) : nullptr) {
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

std::optional<std::string> CapturePipeline::problem()
{
    std::lock_guard lock(m_mutex);
    // While it starts, its bus is the start thread's.
    if (!m_problem && !m_starting)
        m_problem = problemOnBus();
    return m_problem;
}

void CapturePipeline::retire()
{
    m_handingOver.store(false);
    bool starting = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_retired)
            return;
        m_retired = true;
        starting = m_starting;
    }
    {
        std::lock_guard lock(m_census->mutex);
        --m_census->running;
        ++m_census->retiring;
    }
    if (starting)
        return;
    // Going to NULL waits for the streaming threads, which a stalled source or a slow element can hold for seconds.
    std::thread([self = shared_from_this()] {
        nameCurrentThread(kTeardownThreadName);
        self->finishRetiring();
    }).detach();
}

void CapturePipeline::release()
{
    GstElement* pipeline = nullptr;
    GstBus* bus = nullptr;
    {
        std::lock_guard lock(m_mutex);
        pipeline = std::exchange(m_pipeline, nullptr);
        bus = std::exchange(m_bus, nullptr);
    }
    // Going to NULL joins the streaming threads and closes what the elements opened, before anything is freed.
    if (pipeline)
        gst_element_set_state(pipeline, GST_STATE_NULL);
    static_cast<void>(m_samplesDone.load(std::memory_order_acquire));
    m_encoder.reset();
    if (bus)
        gst_object_unref(bus);
    if (pipeline)
        gst_object_unref(pipeline);
    // GLib keeps a finished streaming thread waiting for the next task; nothing runs for an unwatched source.
    g_thread_pool_stop_unused_threads();
}

void CapturePipeline::finishRetiring()
{
    release();
    std::lock_guard lock(m_census->mutex);
    --m_census->retiring;
    m_census->changed.notify_all();
}

} // namespace bridge
