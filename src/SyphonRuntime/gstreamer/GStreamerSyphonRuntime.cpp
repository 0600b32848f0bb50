/*
 * Lists capture devices and configured pipelines as sources, and keeps one client with its own
 * capture pipeline for each source that is connected or on trial. superviseSources drives it: it
 * connects watched sources that are now known, starts the trials, then steps every client, which
 * notes a first frame, switches to another ending or restarts after a failure. Frames do not pass
 * through here; the encoder factory and frame handler go to each pipeline at launch, so they must
 * be set before the first connect. The listing mutex guards the device list and the connected
 * flags, while clients, trials and last problems belong to the capture queue.
 */
#include "GStreamerSyphonRuntime.h"

#include "PipelineDescriptions.h"

#include <algorithm>
#include <utility>

namespace bridge {

namespace {

constexpr char kPipelineAppName[] = "GStreamer";

} // namespace

// m_options is declared before m_deviceMonitor and so is initialised first; the monitor can then
// be moved out of it into shared ownership.
GStreamerSyphonRuntime::GStreamerSyphonRuntime(Options options)
    : m_options(std::move(options))
    , m_deviceMonitor(std::move(m_options.deviceMonitor))
{
    // A caller can still pass an empty sink over the default, and calling that would throw as
    // early as the loop below.
    if (!m_options.log)
        m_options.log = logSyphonLineToStandardError;
    for (auto const& setting : m_options.pipelines) {
        auto const name = setting.name.empty() ? std::string("Untitled Pipeline") : setting.name;
        auto const id = pipelineSourceID(name);
        // Unnamed settings share one name, so a second unnamed one counts as a duplicate too. Only
        // accepted pipelines are searched: a name whose first setting did not parse is free for a
        // later one.
        if (configured(id)) {
            m_options.log("Video pipeline \"" + name + "\" is named twice; only the first is listed");
            continue;
        }
        std::string problem;
        auto descriptions = configuredPipelineDescriptions(setting.launchDescription, problem);
        if (descriptions.empty()) {
            m_options.log("Video pipeline \"" + name + "\" could not be used: " + problem);
            continue;
        }
        m_pipelines.push_back({ id, name, std::move(descriptions) });
    }
}

GStreamerSyphonRuntime::~GStreamerSyphonRuntime()
{
    disconnectAll();
    // Most pipelines stop in a few milliseconds; one that takes longer (or whose start blocks) finishes on its own
    // thread after the runtime is gone rather than holding up whoever releases it (the bridge's exit among them).
    std::unique_lock lock(m_census->mutex);
    // The condition is checked before any waiting, so this returns at once when nothing is
    // retiring.
    m_census->changed.wait_for(lock, kTeardownPatience, [&] { return m_census->retiring == 0; });
}

void GStreamerSyphonRuntime::encodeFramesOnArrival(FrameEncoderFactory makeEncoder, FrameReadyHandler frameReady)
{
    // Only stored here; startClient passes both on at every launch, restarts included.
    m_makeEncoder = std::move(makeEncoder);
    m_frameReady = std::move(frameReady);
}

std::string GStreamerSyphonRuntime::pipelineSourceID(std::string const& name)
{
    return "pipeline:" + name;
}

GStreamerSyphonRuntime::ConfiguredPipeline* GStreamerSyphonRuntime::configured(std::string const& sourceID)
{
    // The pointer stays valid for the runtime's life, since only the constructor adds to
    // m_pipelines. Null means a device or an unknown id.
    auto const found
        = std::find_if(m_pipelines.begin(), m_pipelines.end(), [&](auto const& known) { return known.id == sourceID; });
    return found == m_pipelines.end() ? nullptr : &*found;
}

std::vector<SyphonSourceRecord> GStreamerSyphonRuntime::availableSources()
{
    // The monitor is asked before the mutex is taken, so a slow listing does not hold up
    // setConnected.
    auto devices = m_deviceMonitor ? m_deviceMonitor->devices() : std::vector<CaptureDevice>();
    std::vector<SyphonSourceRecord> records;
    records.reserve(devices.size() + m_pipelines.size());
    std::lock_guard lock(m_listingMutex);
    auto const connected = [&](std::string const& id, bool unknown) {
        auto const found = m_connected.find(id);
        return found == m_connected.end() ? unknown : found->second;
    };
    // A device is taken at its word until it is started; a pipeline has to show it works.
    for (auto const& device : devices)
        records.push_back({ device.id, device.name, device.origin, connected(device.id, true) });
    for (auto const& pipeline : m_pipelines)
        records.push_back({ pipeline.id, pipeline.name, kPipelineAppName, connected(pipeline.id, false) });
    // Moved only now, because the records were made from it. descriptionForSourceID, and through
    // it connectSourceID, knows just the devices of the latest listing.
    m_devices = std::move(devices);
    return records;
}

std::optional<SyphonSourceRecord> GStreamerSyphonRuntime::descriptionForSourceID(std::string const& sourceID)
{
    if (auto const* pipeline = configured(sourceID))
        return SyphonSourceRecord { pipeline->id, pipeline->name, kPipelineAppName };
    std::lock_guard lock(m_listingMutex);
    for (auto const& device : m_devices) {
        if (device.id == sourceID)
            return SyphonSourceRecord { device.id, device.name, device.origin };
    }
    return std::nullopt;
}

bool GStreamerSyphonRuntime::isKnownSource(std::string const& sourceID)
{
    return descriptionForSourceID(sourceID).has_value();
}

std::uint64_t GStreamerSyphonRuntime::nowNanos() const
{
    // The restart check subtracts unsigned values, so a substitute clock must not run backwards:
    // the difference would wrap to a huge number and restart at once.
    return m_options.monotonicNanos ? m_options.monotonicNanos() : steadyNanos();
}

void GStreamerSyphonRuntime::setConnected(std::string const& sourceID, bool connected)
{
    std::lock_guard lock(m_listingMutex);
    m_connected[sourceID] = connected;
}

void GStreamerSyphonRuntime::reportProblem(std::string const& sourceID, std::string const& text)
{
    setConnected(sourceID, false);
    // Only the latest text is kept, so failures A, A, B, A log three lines. The connected flag has
    // dropped by now even when the text is a repeat.
    auto& last = m_lastProblem[sourceID];
    if (last == text)
        return;
    last = text;
    // A device may have left the listing by now; its id then stands in for its name.
    auto const description = descriptionForSourceID(sourceID);
    auto const name = description ? description->name : sourceID;
    m_options.log("Video source \"" + name + "\" stopped: " + text);
}

CapturePipeline::Builder GStreamerSyphonRuntime::builderFor(std::string const& sourceID, std::size_t ending)
{
    if (auto const* pipeline = configured(sourceID)) {
        // The description is copied into the builder, which may run on another thread after the
        // runtime is gone and so must not reach into m_pipelines.
        return [description = pipeline->descriptions.at(ending)](std::string& problem) -> GstElement* {
            GError* error = nullptr;
            auto* element = gst_parse_launch(description.c_str(), &error);
            // The parser can return an element together with an error; that counts as a failure
            // here, and the element has to be released.
            if (!error)
                return element;
            problem = takeErrorText(error);
            if (element)
                gst_object_unref(element);
            return nullptr;
        };
    }
    // The monitor may be used from any thread.
    return [monitor = m_deviceMonitor, sourceID](std::string& problem) -> GstElement* {
        if (!monitor) {
            problem = "the source is gone";
            return nullptr;
        }
        return makeDevicePipeline(*monitor, sourceID, problem);
    };
}

void GStreamerSyphonRuntime::startClient(std::string const& sourceID, Client& client)
{
    // Stamped at the start, not at the failure: a pipeline that fails after 0.2 s waits 0.8 s
    // more, while one that ran for 5 s may restart at the next supervision.
    client.lastStartNanos = nowNanos();
    client.delivered = false;
    // Not connected until its first frame.
    setConnected(sourceID, false);
    client.pipeline = CapturePipeline::launch(
        { sourceID, builderFor(sourceID, client.ending), m_makeEncoder, m_frameReady }, m_census);
}

bool GStreamerSyphonRuntime::connectSourceID(std::string const& sourceID)
{
    if (auto const found = m_clients.find(sourceID); found != m_clients.end()) {
        // A trial under way is taken over rather than restarted; with the flag cleared it plays on
        // past its first frame.
        found->second.trial = false;
        return true;
    }
    if (!isKnownSource(sourceID))
        return false;
    Client client;
    if (auto const* pipeline = configured(sourceID))
        client.ending = pipeline->workingEnding;
    startClient(sourceID, client);
    m_clients.emplace(sourceID, std::move(client));
    // True means that a start was launched; whether it works shows later in superviseClient.
    return true;
}

void GStreamerSyphonRuntime::startTrials()
{
    // Each configured pipeline runs once when it appears, so that the operator sees before the show which work.
    for (auto const& pipeline : m_pipelines) {
        // The id is marked as tried even when a client already exists, since that client shows
        // just as well whether the pipeline works.
        if (!m_tried.insert(pipeline.id).second || m_clients.contains(pipeline.id))
            continue;
        Client client;
        client.trial = true;
        client.ending = pipeline.workingEnding;
        startClient(pipeline.id, client);
        m_clients.emplace(pipeline.id, std::move(client));
    }
}

bool GStreamerSyphonRuntime::superviseClient(std::string const& sourceID, Client& client)
{
    if (!client.pipeline) {
        // A pipeline that failed is started again once its second is over.
        if (!client.lastStartNanos || nowNanos() - *client.lastStartNanos >= kRestartIntervalNanos)
            startClient(sourceID, client);
        return true;
    }
    // Delivery is looked at before failure, so a pipeline that gave a frame and failed between two
    // passes still counts as having worked, and its ending is remembered.
    if (!client.delivered && client.pipeline->hasDelivered()) {
        client.delivered = true;
        setConnected(sourceID, true);
        if (auto* pipeline = configured(sourceID))
            pipeline->workingEnding = client.ending;
        // The connected flag stays true after the trial, which is how the listing goes on showing
        // that the pipeline works.
        if (client.trial) {
            client.pipeline->retire();
            return false;
        }
    }
    auto const problem = client.pipeline->problem();
    if (!problem)
        return true;
    client.pipeline->retire();
    // The empty pointer marks the client as waiting for its next start.
    client.pipeline.reset();
    auto* pipeline = configured(sourceID);
    // A description that never gave a frame with one ending may with the other (a demuxer's JPEG); that is tried at
    // once and said nowhere.
    if (!client.delivered && pipeline && client.ending + 1 < pipeline->descriptions.size()) {
        ++client.ending;
        startClient(sourceID, client);
        return true;
    }
    reportProblem(sourceID, *problem);
    // The next start begins again from the ending that last worked, or from 0 when none has.
    if (pipeline)
        client.ending = pipeline->workingEnding;
    return !client.trial;
}

void GStreamerSyphonRuntime::superviseSources(std::vector<std::string> const& watchedIDs)
{
    // A watched source connects as soon as it is known (a device plugged in, a viewer who came first), and one on
    // trial stays.
    for (auto const& id : watchedIDs)
        connectSourceID(id);
    startTrials();
    for (auto entry = m_clients.begin(); entry != m_clients.end();) {
        if (superviseClient(entry->first, entry->second))
            ++entry;
        else
            entry = m_clients.erase(entry);
    }
}

void GStreamerSyphonRuntime::disconnectSourceID(std::string const& sourceID)
{
    auto entry = m_clients.find(sourceID);
    if (entry == m_clients.end())
        return;
    auto& client = entry->second;
    // A configured pipeline that has not shown yet whether it works finishes its start as a trial.
    if (client.pipeline && !client.delivered && configured(sourceID)) {
        client.trial = true;
        return;
    }
    // A client waiting for its restart has no pipeline, so only its entry goes.
    if (client.pipeline)
        client.pipeline->retire();
    m_clients.erase(entry);
}

void GStreamerSyphonRuntime::disconnectAll()
{
    // Unlike disconnectSourceID, this lets no unproven pipeline finish as a trial. m_tried is
    // kept, so trials are not repeated afterwards.
    for (auto& [id, client] : m_clients) {
        if (client.pipeline)
            client.pipeline->retire();
    }
    m_clients.clear();
}

std::size_t GStreamerSyphonRuntime::runningPipelineCount() const
{
    std::lock_guard lock(m_census->mutex);
    return m_census->running;
}

std::size_t GStreamerSyphonRuntime::retiringPipelineCount() const
{
    std::lock_guard lock(m_census->mutex);
    return m_census->retiring;
}

} // namespace bridge
