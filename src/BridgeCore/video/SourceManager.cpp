/*
 * Keeps the table of video sources with the newest JPEG of each, and captures the ones being
 * watched. Frames reach the table by two paths that both end in storeFrame: captureTick obtains
 * and encodes pictures on the capture queue, and storeArrivedFrame takes finished JPEGs from a
 * source's own thread. activate and deactivate count viewers; a runtime source's first viewer
 * makes the queue connect it and its last makes the queue disconnect it. State shared between
 * threads sits behind m_state's lock, while encoding, runtime calls and observer callbacks happen
 * outside it. Instances come from create, because queued work reaches them through weak_from_this.
 */
#include "video/SourceManager.h"

#include "support/SerialQueue.h"
#include "support/URLCodec.h"
#include "video/FrameJPEGEncoder.h"
#include "video/TestPattern.h"

#include <algorithm>
#include <set>

namespace bridge {

namespace {

constexpr std::string_view kTestSourceName = "Bridge Test Pattern";
constexpr std::string_view kTestSourceAppName = "Orvando Derera Bridge";

BridgeSource makeTestSource()
{
    BridgeSource source;
    source.id = std::string(SourceManager::kTestSourceID);
    source.name = std::string(kTestSourceName);
    source.appName = std::string(kTestSourceAppName);
    source.width = TestPattern::kWidth;
    source.height = TestPattern::kHeight;
    // A starting figure: storeFrame replaces it with the counted rate once frames are stored.
    source.fps = 30.0;
    source.connected = true;
    source.kind = "test";
    return source;
}

} // namespace

std::shared_ptr<SourceManager> SourceManager::create(std::uint16_t port, std::string advertisedHost,
    std::unique_ptr<SyphonRuntime> runtime, ReferenceDateClock clock, CaptureTiming timing)
{
    auto manager = std::shared_ptr<SourceManager>(
        new SourceManager(port, std::move(advertisedHost), std::move(runtime), std::move(clock), std::move(timing)));
    // Done after construction because weak_from_this yields an empty pointer until a shared_ptr
    // owns the object; called from the constructor, both handlers would find no manager.
    manager->encodeRuntimeFramesOnArrival();
    return manager;
}

namespace {

// A clock without its timer (or the reverse) would put the deadlines on another time line than the timer's.
CaptureTiming completeTiming(CaptureTiming timing)
{
    if (!timing.clock || !timing.makeTimer)
        return CaptureTiming { systemMonotonicNanos, makeSteadyDeadlineTimer };
    return timing;
}

} // namespace

// Members initialise in the order the class declares them, so availability and framework path are
// read from the runtime before the last initialiser moves it away. Declaring m_runtime ahead of
// those two would make them read a null pointer.
SourceManager::SourceManager(std::uint16_t port, std::string advertisedHost, std::unique_ptr<SyphonRuntime> runtime,
    ReferenceDateClock clock, CaptureTiming timing)
    : m_clock(clock ? std::move(clock) : ReferenceDateClock(systemReferenceDateSeconds))
    , m_timing(completeTiming(std::move(timing)))
    , m_syphonAvailable(runtime && runtime->isAvailable())
    , m_frameworkPath(runtime ? runtime->frameworkPath() : std::string())
    , m_captureQueue(std::make_unique<SerialQueue>("studio.ruvoze.bridge.capture"))
    , m_runtime(std::move(runtime))
{
    m_state.withLocked([&](State& state) {
        state.advertisedHost = std::move(advertisedHost);
        state.advertisedPort = port;
        auto test = makeTestSource();
        // The key is copied from test.id before the move empties it, since a pair builds its first
        // member before its second.
        state.sources.emplace(test.id, std::move(test));
    });
}

SourceManager::~SourceManager() noexcept
{
    // The timer and the runtime (its clients and whatever pipelines feed them; releasing it disconnects them) belong
    // to the capture queue, so they are handed to it rather than waited for: the queue, a member destroyed after this
    // body, runs what was posted to it before it stops. On the capture queue itself the teardown runs in place, as
    // the queue then stops after the current item.
    auto teardown = [timer = std::move(m_timer), runtime = std::move(m_runtime)]() mutable noexcept {
        timer.reset();
        runtime.reset();
    };
    if (m_captureQueue->isCurrent())
        teardown();
    else
        m_captureQueue->async(std::move(teardown));
}

void SourceManager::encodeRuntimeFramesOnArrival()
{
    if (!m_runtime)
        return;
    // Both run on a source's own threads and hold the manager only while they run.
    auto makeEncoder = [weak = weak_from_this()](std::string const& sourceID) -> std::unique_ptr<FrameEncoder> {
        auto self = weak.lock();
        if (!self)
            return nullptr;
        // The encoder gets the same EncodeDemand object that updateDemand writes to, so viewers
        // coming and going later reach it without the encoder being made again.
        auto encoder = std::make_unique<PacedFrameEncoder>(
            std::make_unique<FrameJPEGEncoder>(kJPEGQuality, kMaxTextureDimension), self->demandFor(sourceID),
            self->m_timing.clock);
        releaseOffThread(std::move(self));
        return encoder;
    };
    auto frameReady = [weak = weak_from_this()](std::string const& sourceID, EncodedFrame frame) {
        auto self = weak.lock();
        if (!self)
            return;
        self->storeArrivedFrame(sourceID, std::move(frame));
        releaseOffThread(std::move(self));
    };
    m_runtime->encodeFramesOnArrival(std::move(makeEncoder), std::move(frameReady));
}

void SourceManager::releaseOffThread(std::shared_ptr<SourceManager> self)
{
    // The last reference is not dropped on a source's thread, which the manager's teardown may wait for: it goes to
    // the capture queue, where the manager may end.
    if (self.use_count() != 1)
        return;
    // Fetched before the call below because the capture moves self away, after which it could no
    // longer be used to reach the queue.
    auto* queue = self->m_captureQueue.get();
    queue->async([self = std::move(self)] {});
}

// Gives one EncodeDemand per source id, made on first request and reused for later encoders. It is
// brought up to date at once, so an encoder made after viewers have already joined starts with
// their interval.
std::shared_ptr<EncodeDemand> SourceManager::demandFor(std::string const& sourceID)
{
    return m_state.withLocked([&](State& state) {
        auto& demand = state.demands[sourceID];
        if (!demand)
            demand = std::make_shared<EncodeDemand>();
        updateDemand(state, sourceID);
        return demand;
    });
}

// Sets the source's demand to its shortest viewer interval, the first element of the ordered
// multiset, or to 0 when nobody watches. With viewers at 16,666,667 and 33,333,333 ns it sets
// 16,666,667; when the faster one leaves, 33,333,333. The caller must hold the state lock. Ids
// without a demand, such as the test source, are skipped.
void SourceManager::updateDemand(State& state, std::string const& sourceID)
{
    auto const demand = state.demands.find(sourceID);
    if (demand == state.demands.end())
        return;
    auto const intervals = state.viewerIntervals.find(sourceID);
    bool const watched = intervals != state.viewerIntervals.end() && !intervals->second.empty();
    demand->second->setIntervalNanos(watched ? *intervals->second.begin() : 0);
}

void SourceManager::storeArrivedFrame(std::string const& sourceID, EncodedFrame frame)
{
    auto const now = m_clock();
    auto const observers = m_state.withLocked([&](State& state) -> std::vector<FirstFrameObserver> {
        // A frame may still arrive after the last viewer left or the source dropped out of the
        // list. Storing it would bring back a latestFrames entry that refreshSources had removed,
        // so it is discarded.
        if (!state.activeSourceCounts.contains(sourceID) || !state.sources.contains(sourceID))
            return {};
        auto const demand = state.demands.find(sourceID);
        // The rate counts the arrivals the demand reports, not just stored JPEGs. At least 1 is
        // counted, for this frame itself, when there is no demand or it reports none.
        auto const frames
            = demand == state.demands.end() ? 1 : std::max<std::int64_t>(demand->second->takeArrivals(), 1);
        return storeFrame(state, sourceID, std::move(frame.jpeg), frame.width, frame.height, now, frames);
    });
    tellFirstFrame(sourceID, observers);
}

// The exchange lets one caller through, so repeated calls start no second timer. Discovery
// finishes before this returns, so allSources is already filled; the timer is made on the capture
// queue, which owns m_timer.
void SourceManager::start()
{
    if (m_started.exchange(true))
        return;
    refreshSources();
    m_captureQueue->async([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->startTimer();
    });
    // Once, so that the test source's first viewer does not wait for the gradient to be drawn. The work holds only
    // the encoder, not the manager: a manager let go meanwhile is then never destroyed on its own queue.
    m_captureQueue->async([testPattern = m_testPatternJPEG, clock = m_clock] { testPattern->prepare(clock()); });
}

// Works in three steps: end the ticks, forget the viewers, then disconnect. The last step goes
// through the serial queue, so connections queued earlier by activate have run by then and are
// undone too. The last two steps also run when capture was not started, since activate works
// without start.
void SourceManager::stop()
{
    if (m_started.exchange(false)) {
        m_captureQueue->sync([this] {
            // A timer callback already waiting on the queue carries the old number and returns
            // without ticking.
            ++m_timerGeneration;
            m_timer.reset();
        });
    }
    m_state.withLocked([](State& state) {
        state.activeSourceCounts.clear();
        state.viewerIntervals.clear();
        for (auto const& [id, demand] : state.demands)
            demand->setIntervalNanos(0);
    });
    m_captureQueue->sync([this] {
        if (m_runtime)
            m_runtime->disconnectAll();
    });
}

void SourceManager::startTimer()
{
    // stop() may have come first; its work then ran before this.
    if (!m_started.load())
        return;
    // A new number per timer keeps a callback of an earlier one, left over from a quick stop and
    // start, from driving this one as well.
    ++m_timerGeneration;
    m_timer = m_timing.makeTimer(m_captureQueue->context());
    m_gridStartNanos = m_timing.clock();
    m_tickIndex = 0;
    // The first deadline is the grid's start itself, so the first tick is due immediately.
    scheduleTick(m_gridStartNanos);
}

// Arms a single wait whose callback captures once and then arms the next, so ticks cannot overlap
// or pile up while a slow one runs. The callback holds the manager weakly, so a waiting timer does
// not keep it alive. Runs on the capture queue with m_timer set.
void SourceManager::scheduleTick(std::uint64_t deadlineNanos)
{
    m_timer->waitUntil(deadlineNanos, [weak = weak_from_this(), generation = m_timerGeneration] {
        auto self = weak.lock();
        if (!self || self->m_timerGeneration != generation || !self->m_timer)
            return;
        self->captureTick();
        // captureTick calls out to the runtime and to observers, so the timer is checked afresh
        // before it is used again.
        if (self->m_timerGeneration != generation || !self->m_timer)
            return;
        // The clock is read after the tick's work, so the time that took counts when the next grid
        // point is chosen.
        auto const step
            = nextCaptureGridStep(self->m_gridStartNanos, self->m_tickIndex, self->m_timing.clock(), kCapturePeriod);
        self->m_tickIndex = step.index;
        self->scheduleTick(step.deadlineNanos);
    });
}

// Merges the runtime's current list into the table: sources no longer listed go, listed ones are
// added or renewed, and the test source stays. The runtime is asked before the lock is taken, so a
// slow discovery does not hold up readers. Viewer counts of removed sources are kept, which is how
// disconnectVanishedSources finds them.
void SourceManager::refreshSources()
{
    auto const records = m_runtime ? m_runtime->availableSources() : std::vector<SyphonSourceRecord>();
    m_state.withLocked([&](State& state) {
        std::set<std::string> ids;
        for (auto const& record : records) {
            if (!record.id.empty())
                ids.insert(record.id);
        }
        for (auto entry = state.sources.begin(); entry != state.sources.end();) {
            if (entry->first != kTestSourceID && !ids.contains(entry->first)) {
                // Must precede the erase below, which destroys the key that entry->first refers
                // to. With its frame gone, a source that returns counts as having a first frame
                // again and observers are told.
                state.latestFrames.erase(entry->first);
                entry = state.sources.erase(entry);
            } else {
                ++entry;
            }
        }
        for (auto const& record : records) {
            if (record.id.empty())
                continue;
            auto previous = state.sources.find(record.id);
            // The old entry is read in full here, before insert_or_assign overwrites it. If an id
            // is listed twice, the later record wins.
            auto source = sourceFromDiscovery(record, previous == state.sources.end() ? nullptr : &previous->second);
            state.sources.insert_or_assign(record.id, std::move(source));
        }
    });
}

// Builds a table entry from a discovery record. Size and rate are learned from stored frames, so
// they are carried over from the previous entry; without that, each refresh would reset them.
BridgeSource SourceManager::sourceFromDiscovery(SyphonSourceRecord const& record, BridgeSource const* previous)
{
    auto text = [](std::string const& given, char const* fallback) { return given.empty() ? fallback : given; };
    BridgeSource source;
    source.id = record.id;
    source.name = text(record.name, "Untitled Output");
    source.appName = text(record.appName, "Syphon");
    if (previous) {
        source.width = previous->width;
        source.height = previous->height;
        source.fps = previous->fps;
    }
    source.connected = record.connected;
    source.kind = "syphon";
    return source;
}

void SourceManager::captureTick()
{
    auto const now = m_clock();
    // Discovery runs about once a second, not on every tick: at 16.67 ms apart, that is roughly
    // every 60th.
    if (now - m_lastDiscoveryRefresh >= 1.0) {
        refreshSources();
        m_lastDiscoveryRefresh = now;
        // Has to follow refreshSources, as it compares the viewer counts with the renewed list.
        disconnectVanishedSources();
    }
    // The ids are copied so that the encoding below runs without the lock. A watched id that is
    // not listed is left out, since it has nothing to capture.
    auto const ids = m_state.withLocked([](State const& state) {
        std::vector<std::string> watched;
        for (auto const& [id, count] : state.activeSourceCounts) {
            if (state.sources.contains(id))
                watched.push_back(id);
        }
        return watched;
    });
    if (m_runtime) {
        auto runtimeIDs = ids;
        std::erase(runtimeIDs, std::string(kTestSourceID));
        // Called on each tick even with an empty list, so the runtime also learns that nothing is
        // watched.
        m_runtime->superviseSources(runtimeIDs);
    }
    for (auto const& id : ids) {
        if (id == kTestSourceID) {
            auto jpeg = m_testPatternJPEG->frame(now);
            // A failed drawing or encode skips this source for the tick; its last stored JPEG
            // stays available.
            if (!jpeg)
                continue;
            updateFrame(id, std::make_shared<std::vector<std::uint8_t> const>(std::move(*jpeg)), TestPattern::kWidth,
                TestPattern::kHeight, now);
            continue;
        }
        auto const texture = m_runtime ? m_runtime->latestTextureForSourceID(id) : SyphonTexture();
        if (!texture)
            continue;
        auto jpeg = m_encoder.encode(*texture, kJPEGQuality, kMaxTextureDimension);
        if (!jpeg)
            continue;
        // The size recorded is the texture's own, not that of the JPEG, whose encoder was given a
        // limit of 1600.
        updateFrame(id, std::make_shared<std::vector<std::uint8_t> const>(std::move(*jpeg)), texture->width,
            texture->height, now);
    }
}

void SourceManager::disconnectVanishedSources()
{
    // A watched capture that is no longer listed (a device unplugged) is ended now rather than when its viewers
    // leave; the runtime connects it again on demand if it comes back.
    auto const vanished = m_state.withLocked([](State const& state) {
        std::vector<std::string> ids;
        for (auto const& [id, count] : state.activeSourceCounts) {
            if (id != kTestSourceID && !state.sources.contains(id))
                ids.push_back(id);
        }
        return ids;
    });
    // The viewer count is left alone, so each viewer's later deactivate still balances its
    // activate. While the source stays unlisted and watched, this request is repeated at each
    // refresh.
    for (auto const& id : vanished) {
        if (m_runtime)
            m_runtime->disconnectSourceID(id);
    }
}

void SourceManager::updateFrame(
    std::string const& id, SharedBytes frame, std::int64_t width, std::int64_t height, double now)
{
    auto const observers = m_state.withLocked(
        [&](State& state) { return storeFrame(state, id, std::move(frame), width, height, now, 1); });
    tellFirstFrame(id, observers);
}

// Both capture paths store through here, with the state lock held by the caller. It replaces the
// JPEG, advances the frame counter and updates the listed size and rate. Observers are returned as
// a copy, and only for a first frame, so that the caller can run them after releasing the lock.
std::vector<SourceManager::FirstFrameObserver> SourceManager::storeFrame(State& state, std::string const& id,
    SharedBytes frame, std::int64_t width, std::int64_t height, double now, std::int64_t frames)
{
    // insert_or_assign reports true when it inserted, meaning the source had no latest frame until
    // now.
    auto const first = state.latestFrames.insert_or_assign(id, std::move(frame)).second;
    auto counter = state.frameCounters.find(id);
    auto source = state.sources.find(id);
    auto const update = countFrame(counter == state.frameCounters.end() ? std::nullopt : std::optional(counter->second),
        now, source == state.sources.end() ? 0.0 : source->second.fps, frames);
    state.frameCounters.insert_or_assign(id, update.counter);
    if (source != state.sources.end()) {
        source->second.width = width;
        source->second.height = height;
        source->second.fps = update.fps;
        // A frame in hand shows the source is delivering; the next refresh sets this again from
        // the discovery record.
        source->second.connected = true;
    }
    return first ? state.firstFrameObservers : std::vector<FirstFrameObserver> {};
}

// Must be called without the state lock, because a callback may well call latestFrame or another
// method that takes it.
void SourceManager::tellFirstFrame(std::string const& id, std::vector<FirstFrameObserver> const& observers)
{
    for (auto const& observer : observers) {
        if (!observer.owner.expired())
            observer.callback(id);
    }
}

void SourceManager::observeFirstFrames(
    std::weak_ptr<void const> owner, std::function<void(std::string const& sourceID)> callback)
{
    m_state.withLocked([&](State& state) {
        // Observers whose owner is gone are cleared out here, at the next registration; until then
        // tellFirstFrame skips them.
        std::erase_if(state.firstFrameObservers, [](auto const& observer) { return observer.owner.expired(); });
        state.firstFrameObservers.push_back({ std::move(owner), std::move(callback) });
    });
}

// Records the viewer's interval and count under one lock, so the demand matches the viewers. The
// count before the increment decides what follows: 0 means this is the first viewer and a
// connection is queued, while a second viewer sees 1 and returns. The caller does not wait for the
// connection.
void SourceManager::activate(std::string const& sourceID, std::int64_t frameIntervalNanos)
{
    auto const previous = m_state.withLocked([&](State& state) {
        state.viewerIntervals[sourceID].insert(frameIntervalNanos);
        updateDemand(state, sourceID);
        return state.activeSourceCounts[sourceID]++;
    });
    if (sourceID == kTestSourceID || previous != 0)
        return;
    m_captureQueue->async([weak = weak_from_this(), sourceID] {
        if (auto self = weak.lock(); self && self->m_runtime)
            self->m_runtime->connectSourceID(sourceID);
    });
}

// Undoes one activate and must be given the same interval, as that value selects the entry to
// remove. When the count falls from 2 to 1 the source stays connected; from 1 to 0 its entry goes
// and a disconnect is queued.
void SourceManager::deactivate(std::string const& sourceID, std::int64_t frameIntervalNanos)
{
    auto const next = m_state.withLocked([&](State& state) {
        if (auto intervals = state.viewerIntervals.find(sourceID); intervals != state.viewerIntervals.end()) {
            // Erasing by iterator removes one viewer; erasing by value would remove all viewers
            // that share the interval, such as two at the default 33,333,333 ns.
            if (auto const one = intervals->second.find(frameIntervalNanos); one != intervals->second.end())
                intervals->second.erase(one);
            if (intervals->second.empty())
                state.viewerIntervals.erase(intervals);
        }
        auto found = state.activeSourceCounts.find(sourceID);
        // An id without an entry gives -1, which takes the same path as 0, so found is
        // dereferenced below only when it is valid.
        std::int64_t const remaining = (found == state.activeSourceCounts.end() ? 0 : found->second) - 1;
        if (remaining < 1) {
            if (found != state.activeSourceCounts.end())
                state.activeSourceCounts.erase(found);
            // Drops intervals left behind by a deactivate whose value matched none, so that
            // updateDemand sets 0 once nobody watches.
            state.viewerIntervals.erase(sourceID);
        } else {
            found->second = remaining;
        }
        updateDemand(state, sourceID);
        return remaining;
    });
    if (sourceID == kTestSourceID || next >= 1)
        return;
    m_captureQueue->async([weak = weak_from_this(), sourceID] {
        if (auto self = weak.lock(); self && self->m_runtime)
            self->m_runtime->disconnectSourceID(sourceID);
    });
}

// Returns shared ownership of the bytes. A newer frame replaces the pointer in the table and
// leaves these bytes unchanged, so a caller can go on sending them without the lock. Null means no
// frame is stored.
SharedBytes SourceManager::latestFrame(std::string const& sourceID) const
{
    return m_state.withLocked([&](State const& state) -> SharedBytes {
        auto found = state.latestFrames.find(sourceID);
        return found == state.latestFrames.end() ? nullptr : found->second;
    });
}

std::vector<BridgeSource> SourceManager::allSources() const
{
    std::string host;
    std::uint16_t port = 0;
    std::vector<BridgeSource> sources;
    m_state.withLocked([&](State const& state) {
        host = state.advertisedHost;
        port = state.advertisedPort;
        sources.reserve(state.sources.size());
        for (auto const& [id, source] : state.sources)
            sources.push_back(source);
    });
    // URLs and order are made from the copies, after the lock.
    auto const prefix = "http://" + host + ":" + std::to_string(port) + "/stream/";
    // Ids come from the runtime and may contain characters that a URL path does not allow, hence
    // the encoding. URLs are built on each call, so a changed host or port shows in the next list.
    for (auto& source : sources)
        source.streamURL = prefix + percentEncodedURLPath(source.id) + ".mjpeg";
    sortSources(sources);
    return sources;
}

void SourceManager::setAdvertisedHost(std::string host)
{
    m_state.withLocked([&](State& state) { state.advertisedHost = std::move(host); });
}

void SourceManager::setAdvertisedPort(std::uint16_t port)
{
    m_state.withLocked([&](State& state) { state.advertisedPort = port; });
}

std::int64_t SourceManager::activationCount(std::string const& sourceID) const
{
    return m_state.withLocked([&](State const& state) -> std::int64_t {
        // Uses find because indexing the map would add an entry for an unknown id, and such an
        // entry would make it look watched.
        auto found = state.activeSourceCounts.find(sourceID);
        return found == state.activeSourceCounts.end() ? 0 : found->second;
    });
}

void SourceManager::waitForCaptureQueue()
{
    // The queue runs its items in order, so this empty one is reached after the work posted before
    // it.
    m_captureQueue->sync([] {});
}

} // namespace bridge
