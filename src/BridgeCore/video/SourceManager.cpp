#include "video/SourceManager.h"

#include "support/URLCodec.h"
#include "video/TestPattern.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <set>

namespace bridge {

namespace {

constexpr std::string_view kTestSourceName = "Bridge Test Pattern";
constexpr std::string_view kTestSourceAppName = "Orvando Derera Bridge";
// 2001-01-01 00:00:00 UTC in seconds since 1970-01-01 00:00:00 UTC.
constexpr double kReferenceDateSinceUnixEpoch = 978'307'200;

BridgeSource makeTestSource()
{
    BridgeSource source;
    source.id = std::string(SourceManager::kTestSourceID);
    source.name = std::string(kTestSourceName);
    source.appName = std::string(kTestSourceAppName);
    source.width = TestPattern::kWidth;
    source.height = TestPattern::kHeight;
    source.fps = 30.0;
    source.connected = true;
    source.kind = "test";
    return source;
}

/// The root locale's collator at secondary strength (case differences ignored), made once and cloned per sort:
/// a clone is cheap and needs no lock.
std::unique_ptr<icu::Collator> makeSourceCollator()
{
    static std::unique_ptr<icu::Collator> const prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            return std::unique_ptr<icu::Collator>();
        collator->setStrength(icu::Collator::SECONDARY);
        return collator;
    }();
    if (!prototype)
        return nullptr;
    return std::unique_ptr<icu::Collator>(prototype->clone());
}

} // namespace

double systemReferenceDateSeconds()
{
    using namespace std::chrono;
    auto const sinceEpoch = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return static_cast<double>(sinceEpoch) / 1e6 - kReferenceDateSinceUnixEpoch;
}

void sortSources(std::vector<BridgeSource>& sources)
{
    auto const collator = makeSourceCollator();
    std::vector<std::string> keys;
    keys.reserve(sources.size());
    for (auto const& source : sources)
        keys.push_back(source.appName + " " + source.name);
    std::vector<std::size_t> order(sources.size());
    for (std::size_t index = 0; index < order.size(); ++index)
        order[index] = index;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
        auto const& a = sources[left];
        auto const& b = sources[right];
        if (a.kind != b.kind)
            return a.kind == "syphon";
        if (!collator)
            return keys[left] < keys[right];
        UErrorCode status = U_ZERO_ERROR;
        auto const result = collator->compareUTF8(icu::StringPiece(keys[left]), icu::StringPiece(keys[right]), status);
        return U_SUCCESS(status) && result == UCOL_LESS;
    });
    std::vector<BridgeSource> sorted;
    sorted.reserve(sources.size());
    for (auto const index : order)
        sorted.push_back(std::move(sources[index]));
    sources = std::move(sorted);
}

std::int64_t nextTickIndex(
    std::int64_t previousIndex, std::chrono::nanoseconds elapsed, std::chrono::nanoseconds period)
{
    auto const next = previousIndex + 1;
    if (period.count() <= 0 || elapsed.count() < next * period.count())
        return next;
    // Fell behind: skip the grid points that passed while the tick ran, to the first one still ahead.
    return elapsed.count() / period.count() + 1;
}

CaptureGridStep nextCaptureGridStep(
    std::uint64_t gridStartNanos, std::int64_t previousIndex, std::uint64_t nowNanos, std::chrono::nanoseconds period)
{
    auto const elapsed = nowNanos > gridStartNanos ? nowNanos - gridStartNanos : 0;
    auto const index = nextTickIndex(previousIndex, std::chrono::nanoseconds(elapsed), period);
    auto const offset
        = static_cast<std::uint64_t>(index) * static_cast<std::uint64_t>(std::max<std::int64_t>(period.count(), 0));
    return { index, gridStartNanos + offset };
}

namespace {

class SteadyCaptureTimer final : public CaptureTimer {
public:
    explicit SteadyCaptureTimer(asio::io_context& context)
        : m_timer(context)
    {
    }

    void waitUntil(std::uint64_t deadlineNanos, std::function<void()> work) override
    {
        m_timer.expires_at(std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(deadlineNanos))));
        m_timer.async_wait([work = std::move(work)](std::error_code error) {
            if (!error)
                work();
        });
    }

    void cancel() override { m_timer.cancel(); }

private:
    asio::steady_timer m_timer;
};

} // namespace

std::unique_ptr<CaptureTimer> makeSteadyCaptureTimer(asio::io_context& context)
{
    return std::make_unique<SteadyCaptureTimer>(context);
}

FrameRateUpdate countFrame(std::optional<FrameCounter> counter, double now, double currentFps)
{
    auto window = counter.value_or(FrameCounter { 0, now });
    window.count += 1;
    auto const elapsed = now - window.started;
    if (elapsed >= 1.0)
        return { FrameCounter { 0, now }, static_cast<double>(window.count) / elapsed };
    return { window, currentFps };
}

std::shared_ptr<SourceManager> SourceManager::create(std::uint16_t port, std::string advertisedHost,
    std::unique_ptr<SyphonRuntime> runtime, ReferenceDateClock clock, CaptureTiming timing)
{
    return std::shared_ptr<SourceManager>(
        new SourceManager(port, std::move(advertisedHost), std::move(runtime), std::move(clock), std::move(timing)));
}

namespace {

// A clock without its timer (or the reverse) would put the deadlines on another time line than the timer's.
CaptureTiming completeTiming(CaptureTiming timing)
{
    if (!timing.clock || !timing.makeTimer)
        return CaptureTiming { systemMonotonicNanos, makeSteadyCaptureTimer };
    return timing;
}

} // namespace

SourceManager::SourceManager(std::uint16_t port, std::string advertisedHost, std::unique_ptr<SyphonRuntime> runtime,
    ReferenceDateClock clock, CaptureTiming timing)
    : m_port(port)
    , m_clock(clock ? std::move(clock) : ReferenceDateClock(systemReferenceDateSeconds))
    , m_timing(completeTiming(std::move(timing)))
    , m_syphonAvailable(runtime && runtime->isAvailable())
    , m_frameworkPath(runtime ? runtime->frameworkPath() : std::string())
    , m_runtime(std::move(runtime))
{
    m_state.withLocked([&](State& state) {
        state.advertisedHost = std::move(advertisedHost);
        auto test = makeTestSource();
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
    if (m_captureQueue.isCurrent())
        teardown();
    else
        m_captureQueue.async(std::move(teardown));
}

void SourceManager::start()
{
    if (m_started.exchange(true))
        return;
    refreshSources();
    m_captureQueue.async([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->startTimer();
    });
    // Once, so that the test source's first viewer does not wait for the gradient to be drawn. The work holds only
    // the encoder, not the manager: a manager let go meanwhile is then never destroyed on its own queue.
    m_captureQueue.async([testPattern = m_testPatternJPEG, clock = m_clock] { testPattern->prepare(clock()); });
}

void SourceManager::stop()
{
    if (m_started.exchange(false)) {
        m_captureQueue.sync([this] {
            ++m_timerGeneration;
            m_timer.reset();
        });
    }
    m_state.withLocked([](State& state) { state.activeSourceCounts.clear(); });
    m_captureQueue.sync([this] {
        if (m_runtime)
            m_runtime->disconnectAll();
    });
}

void SourceManager::startTimer()
{
    // stop() may have come first; its work then ran before this.
    if (!m_started.load())
        return;
    ++m_timerGeneration;
    m_timer = m_timing.makeTimer(m_captureQueue.context());
    m_gridStartNanos = m_timing.clock();
    m_tickIndex = 0;
    scheduleTick(m_gridStartNanos);
}

void SourceManager::scheduleTick(std::uint64_t deadlineNanos)
{
    m_timer->waitUntil(deadlineNanos, [weak = weak_from_this(), generation = m_timerGeneration] {
        auto self = weak.lock();
        if (!self || self->m_timerGeneration != generation || !self->m_timer)
            return;
        self->captureTick();
        if (self->m_timerGeneration != generation || !self->m_timer)
            return;
        auto const step
            = nextCaptureGridStep(self->m_gridStartNanos, self->m_tickIndex, self->m_timing.clock(), kCapturePeriod);
        self->m_tickIndex = step.index;
        self->scheduleTick(step.deadlineNanos);
    });
}

void SourceManager::refreshSources()
{
    auto const records = m_runtime ? m_runtime->availableSources() : std::vector<SyphonSourceRecord>();
    m_state.withLocked([&](State& state) {
        std::set<std::string> ids;
        for (auto const& record : records) {
            if (auto id = record.find("id"); id != record.end())
                ids.insert(id->second);
        }
        for (auto entry = state.sources.begin(); entry != state.sources.end();) {
            if (entry->first != kTestSourceID && !ids.contains(entry->first)) {
                state.latestFrames.erase(entry->first);
                entry = state.sources.erase(entry);
            } else {
                ++entry;
            }
        }
        for (auto const& record : records) {
            auto id = record.find("id");
            if (id == record.end())
                continue;
            auto previous = state.sources.find(id->second);
            auto source = sourceFromDiscovery(record, previous == state.sources.end() ? nullptr : &previous->second);
            state.sources.insert_or_assign(id->second, std::move(source));
        }
    });
}

BridgeSource SourceManager::sourceFromDiscovery(SyphonSourceRecord const& record, BridgeSource const* previous)
{
    auto text = [&](char const* key, char const* fallback) {
        auto found = record.find(key);
        return found == record.end() ? std::string(fallback) : found->second;
    };
    BridgeSource source;
    source.id = text("id", "");
    source.name = text("name", "Untitled Output");
    source.appName = text("appName", "Syphon");
    if (previous) {
        source.width = previous->width;
        source.height = previous->height;
        source.fps = previous->fps;
    }
    source.connected = true;
    source.kind = "syphon";
    return source;
}

void SourceManager::captureTick()
{
    auto const now = m_clock();
    if (now - m_lastDiscoveryRefresh >= 1.0) {
        refreshSources();
        m_lastDiscoveryRefresh = now;
    }
    auto const ids = m_state.withLocked([](State const& state) {
        std::vector<std::string> watched;
        for (auto const& [id, count] : state.activeSourceCounts) {
            if (state.sources.contains(id))
                watched.push_back(id);
        }
        return watched;
    });
    for (auto const& id : ids) {
        if (id == kTestSourceID) {
            auto jpeg = m_testPatternJPEG->frame(now);
            if (!jpeg)
                continue;
            updateFrame(id, std::make_shared<std::vector<std::uint8_t> const>(std::move(*jpeg)), TestPattern::kWidth,
                TestPattern::kHeight, now);
        } else {
            auto const texture = m_runtime ? m_runtime->latestTextureForSourceID(id) : SyphonTexture();
            if (!texture)
                continue;
            auto jpeg = m_encoder.encode(*texture, kJPEGQuality, kMaxTextureDimension);
            if (!jpeg)
                continue;
            updateFrame(id, std::make_shared<std::vector<std::uint8_t> const>(std::move(*jpeg)), texture->width,
                texture->height, now);
        }
    }
}

void SourceManager::updateFrame(
    std::string const& id, JPEGFrame frame, std::int64_t width, std::int64_t height, double now)
{
    auto const observers = m_state.withLocked([&](State& state) {
        auto const first = state.latestFrames.insert_or_assign(id, std::move(frame)).second;
        auto counter = state.frameCounters.find(id);
        auto source = state.sources.find(id);
        auto const update
            = countFrame(counter == state.frameCounters.end() ? std::nullopt : std::optional(counter->second), now,
                source == state.sources.end() ? 0.0 : source->second.fps);
        state.frameCounters.insert_or_assign(id, update.counter);
        if (source != state.sources.end()) {
            source->second.width = width;
            source->second.height = height;
            source->second.fps = update.fps;
            source->second.connected = true;
        }
        return first ? state.firstFrameObservers : std::vector<FirstFrameObserver> {};
    });
    for (auto const& observer : observers) {
        if (!observer.owner.expired())
            observer.callback(id);
    }
}

void SourceManager::observeFirstFrames(
    std::weak_ptr<void const> owner, std::function<void(std::string const& sourceID)> callback)
{
    m_state.withLocked([&](State& state) {
        std::erase_if(state.firstFrameObservers, [](auto const& observer) { return observer.owner.expired(); });
        state.firstFrameObservers.push_back({ std::move(owner), std::move(callback) });
    });
}

void SourceManager::activate(std::string const& sourceID)
{
    auto const previous = m_state.withLocked([&](State& state) { return state.activeSourceCounts[sourceID]++; });
    if (sourceID == kTestSourceID || previous != 0)
        return;
    m_captureQueue.async([weak = weak_from_this(), sourceID] {
        if (auto self = weak.lock(); self && self->m_runtime)
            self->m_runtime->connectSourceID(sourceID);
    });
}

void SourceManager::deactivate(std::string const& sourceID)
{
    auto const next = m_state.withLocked([&](State& state) {
        auto found = state.activeSourceCounts.find(sourceID);
        std::int64_t const remaining = (found == state.activeSourceCounts.end() ? 0 : found->second) - 1;
        if (remaining < 1) {
            if (found != state.activeSourceCounts.end())
                state.activeSourceCounts.erase(found);
        } else {
            found->second = remaining;
        }
        return remaining;
    });
    if (sourceID == kTestSourceID || next >= 1)
        return;
    m_captureQueue.async([weak = weak_from_this(), sourceID] {
        if (auto self = weak.lock(); self && self->m_runtime)
            self->m_runtime->disconnectSourceID(sourceID);
    });
}

JPEGFrame SourceManager::latestFrame(std::string const& sourceID) const
{
    return m_state.withLocked([&](State const& state) -> JPEGFrame {
        auto found = state.latestFrames.find(sourceID);
        return found == state.latestFrames.end() ? nullptr : found->second;
    });
}

std::vector<BridgeSource> SourceManager::allSources() const
{
    std::string host;
    std::vector<BridgeSource> sources;
    m_state.withLocked([&](State const& state) {
        host = state.advertisedHost;
        sources.reserve(state.sources.size());
        for (auto const& [id, source] : state.sources)
            sources.push_back(source);
    });
    // URLs and order are made from the copies, after the lock.
    auto const prefix = "http://" + host + ":" + std::to_string(m_port) + "/stream/";
    for (auto& source : sources)
        source.streamURL = prefix + percentEncodedURLPath(source.id) + ".mjpeg";
    sortSources(sources);
    return sources;
}

void SourceManager::setAdvertisedHost(std::string host)
{
    m_state.withLocked([&](State& state) { state.advertisedHost = std::move(host); });
}

std::int64_t SourceManager::activationCount(std::string const& sourceID) const
{
    return m_state.withLocked([&](State const& state) -> std::int64_t {
        auto found = state.activeSourceCounts.find(sourceID);
        return found == state.activeSourceCounts.end() ? 0 : found->second;
    });
}

void SourceManager::waitForCaptureQueue()
{
    m_captureQueue.sync([] {});
}

} // namespace bridge
