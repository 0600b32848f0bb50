/*
 * Tests how a SourceManager lists sources, counts activations, captures frames, measures rates and
 * tears itself down, against a fake Syphon directory that records the calls it gets. Time is split
 * in two: ManualClock drives discovery and the fps figure, ManualCaptureTiming drives the capture
 * ticks. Managers from makeManager() tick in real time, so their tests poll with eventually();
 * those from makeManagerOnManualGrid() tick when a test fires the due wait, which allows exact
 * counts. Connecting and capturing happen on the manager's capture queue, hence the
 * waitForCaptureQueue() calls before effects are read.
 */
#include "video/SourceManager.h"

#include "Eventually.h"
#include "FakeSyphonRuntime.h"
#include "LinuxSyphonRuntime.h"
#include "VideoTestSupport.h"
#include "support/URLCodec.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>

using namespace bridge;
using namespace std::chrono_literals;
using bridge::testing::decodeJPEG;
using bridge::testing::eventually;

namespace {

std::string const kTestID(SourceManager::kTestSourceID);

/// A clock the test moves by hand, in seconds since the reference date.
struct ManualClock {
    // Shared rather than held directly, so the functions handed to a manager read the same value
    // that set() changes later. Atomic because the capture thread reads it while the test thread
    // writes.
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(1000.0);
    ReferenceDateClock function() const
    {
        // Captures a copy of the pointer, not `this`: the returned function stays valid even if it
        // outlives this ManualClock.
        return [now = now] { return now->load(); };
    }
    void set(double seconds) const { now->store(seconds); }
};

// Returns a copy from a fresh listing, so the result is a snapshot: a later change in the manager
// needs another call. An id that is not listed gives nullopt, which the vanished-source test
// relies on.
std::optional<BridgeSource> findSource(SourceManager const& manager, std::string const& id)
{
    for (auto const& source : manager.allSources()) {
        if (source.id == id)
            return source;
    }
    return std::nullopt;
}

// One flat colour is enough, as the tests here look at frame sizes and counts and not at pixel
// values.
SyphonTexture makeTexture(int width, int height)
{
    return std::make_shared<CPUTexture const>(CPUTexture::filled(width, height, 200, 100, 50, 255));
}

/// The capture grid's clock and timer, both moved by the test: a tick runs only when the test fires it.
class ManualCaptureTiming {
public:
    CaptureTiming timing() const
    {
        // Both functions share ownership of the state, so a manager's timer and clock stay usable
        // whatever happens to this object. The timer factory also takes the manager's io_context,
        // which fireDue() needs to run the tick where the manager expects it.
        return { [state = m_state] {
                    std::lock_guard lock(state->mutex);
                    return state->now;
                },
            [state = m_state](asio::io_context& context) -> std::unique_ptr<DeadlineTimer> {
                return std::make_unique<Timer>(state, context);
            } };
    }

    std::uint64_t start() const { return kStart; }
    // Moves the clock without running anything: a wait that comes due stays pending until
    // fireDue(). The rate test for delivered frames uses this to advance time with no capture
    // tick.
    void set(std::uint64_t nowNanos) const
    {
        std::lock_guard lock(m_state->mutex);
        m_state->now = nowNanos;
    }
    // Reads the state as it is, without waiting for the capture queue, so a wait that the queue is
    // still about to set up does not show yet. Empty means that no wait is armed.
    std::optional<std::uint64_t> pendingDeadline() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->deadline;
    }

    /// Runs the tick that is due at the clock's time, if there is one, and waits until it has run.
    bool fireDue(SourceManager& manager) const
    {
        manager.waitForCaptureQueue(); // a wait being set up lands first
        std::function<void()> work;
        asio::io_context* context = nullptr;
        {
            std::lock_guard lock(m_state->mutex);
            // A deadline equal to the clock counts as due, so a tick can run exactly on its grid
            // point.
            if (!m_state->deadline || *m_state->deadline > m_state->now)
                return false;
            // The work is taken out under the lock but posted after it is released. The tick arms
            // its successor through Timer::waitUntil(), which takes the same mutex.
            work = std::move(m_state->work);
            context = m_state->context;
            // Cleared before the tick is posted: clearing it afterwards could wipe out the
            // deadline that the tick itself has just set for the next one.
            m_state->deadline.reset();
        }
        // Posted to the manager's own context, so the tick runs on the capture thread as it would
        // with a real timer, and the checks on thread names mean something.
        asio::post(*context, std::move(work));
        manager.waitForCaptureQueue();
        return true;
    }

    /// Moves the clock to `untilNanos` in steps of `stepNanos`, firing every tick that comes due; the tick count.
    int run(SourceManager& manager, std::uint64_t untilNanos, std::uint64_t stepNanos) const
    {
        int ticks = 0;
        // Begins at the armed deadline, or at the grid's start if none is armed yet. The end is
        // inclusive, so run(manager, start(), 1) makes one pass and fires the tick at point 0. If
        // the armed deadline lies past `untilNanos`, nothing runs and the count is 0.
        for (auto now = pendingDeadline().value_or(kStart); now <= untilNanos; now += stepNanos) {
            set(now);
            // Each tick arms the next wait itself, so this asks again until the new deadline lies
            // beyond the clock.
            while (fireDue(manager))
                ++ticks;
        }
        return ticks;
    }

    /// Moves the clock on by `nanos` from where it is, firing every tick that comes due; the tick count.
    int runFor(SourceManager& manager, std::uint64_t nanos) const
    {
        // The lock is held just for this read. set() and fireDue() lock the same non-recursive
        // mutex, so keeping it through the loop would deadlock.
        auto const from = [&] {
            std::lock_guard lock(m_state->mutex);
            return m_state->now;
        }();
        int ticks = 0;
        // With 1 ms steps a tick may run up to 1 ms after its grid point. That does not shift
        // later ticks, because their deadlines are whole periods from the grid's start and not
        // from the time the tick ran.
        for (auto now = from; now <= from + nanos; now += 1'000'000) {
            set(now);
            while (fireDue(manager))
                ++ticks;
        }
        return ticks;
    }

private:
    static constexpr std::uint64_t kStart = 7'000'000'000;
    // Everything the test thread and the capture thread share, guarded by `mutex`. There is room
    // for one wait only: a new waitUntil() replaces the pending one. `context` is a plain pointer
    // into the manager, so fireDue() must be given a live manager.
    struct State {
        std::mutex mutex;
        std::uint64_t now = kStart;
        std::optional<std::uint64_t> deadline;
        std::function<void()> work;
        asio::io_context* context = nullptr;
    };

    class Timer final : public DeadlineTimer {
    public:
        Timer(std::shared_ptr<State> state, asio::io_context& context)
            : m_timerState(std::move(state))
            , m_context(context)
        {
        }
        // Destroying the timer withdraws its wait, which is how the teardown tests see that the
        // timer is gone: pendingDeadline() turns empty.
        ~Timer() override { cancel(); }
        // Only records the wait. Nothing runs until the test moves the clock to the deadline and
        // calls fireDue().
        void waitUntil(std::uint64_t deadlineNanos, std::function<void()> work) override
        {
            std::lock_guard lock(m_timerState->mutex);
            m_timerState->deadline = deadlineNanos;
            m_timerState->work = std::move(work);
            m_timerState->context = &m_context;
        }
        void cancel() override
        {
            std::lock_guard lock(m_timerState->mutex);
            m_timerState->deadline.reset();
            // Also drops whatever the callback holds, so a cancelled wait cannot keep objects
            // alive through the shared state.
            m_timerState->work = nullptr;
        }

    private:
        std::shared_ptr<State> m_timerState;
        asio::io_context& m_context;
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// GoogleTest builds a new fixture for every test, so the directory's call counts begin at zero and
// both clocks at their start values. The managers are locals of the tests and are released before
// the fixture's members.
class SourceManagerTest : public ::testing::Test {
protected:
    // Passes no capture timing, so ticks come in real time while discovery and fps still follow
    // the manual clock. Tests using it have to poll for frames.
    std::shared_ptr<SourceManager> makeManager()
    {
        return SourceManager::create(4777, "127.0.0.1", directory->makeRuntime(), clock.function());
    }
    // No tick runs until the test fires it, so the numbers of captures and discoveries are exact.
    std::shared_ptr<SourceManager> makeManagerOnManualGrid()
    {
        return SourceManager::create(4777, "127.0.0.1", directory->makeRuntime(), clock.function(), grid.timing());
    }

    std::shared_ptr<FakeSyphonDirectory> directory = FakeSyphonDirectory::create();
    ManualClock clock;
    ManualCaptureTiming grid;
};

} // namespace

TEST(SourceManagerHelpers, PercentEncodingKeepsThePathCharacters)
{
    struct Row {
        std::string_view input;
        std::string_view expected;
    };
    // Escaping works on bytes and not on characters: é is the two UTF-8 bytes C3 A9 and becomes
    // %C3%A9. The slash is kept, so an id such as "a/b" still spans two path segments.
    Row const rows[] = {
        { "bridge-test-pattern", "bridge-test-pattern" },
        { "a/b", "a/b" },
        { "AZaz09-._~!$&'()*+,=:@/", "AZaz09-._~!$&'()*+,=:@/" },
        { "a b", "a%20b" },
        { ";?#%", "%3B%3F%23%2525" },
        { "\xC3\xA9", "%C3%A9" },
        { "[x]\"<>\\^`{|}", "%5Bx%5D%22%3C%3E%5C%5E%60%7B%7C%7D" },
        { "", "" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(percentEncodedURLPath(row.input), row.expected);
    }
}

TEST(SourceManagerHelpers, SortPutsSyphonFirstThenAppAndNameIgnoringCase)
{
    auto source = [](std::string id, std::string appName, std::string name, std::string kind) {
        BridgeSource s;
        s.id = std::move(id);
        s.appName = std::move(appName);
        s.name = std::move(name);
        s.kind = std::move(kind);
        return s;
    };
    // The É literal is written in two pieces because a hex escape swallows every hex digit that
    // follows it, and the "c" of "clair" is one. "same1" and "same2" differ in case alone, so they
    // tie, and the expected result leaves them in input order. The test source comes last because
    // its kind decides before any name is compared.
    std::vector<BridgeSource> sources = {
        source("test", "Orvando Derera Bridge", "Bridge Test Pattern", "test"),
        source("main", "Orvando", "Main", "syphon"),
        source("aux", "orvando", "aux", "syphon"),
        source("zed", "Zed", "Out", "syphon"),
        source("eclair",
            "\xC3\x89"
            "clair",
            "Out", "syphon"), // É sorts with E, not after Z
        source("apple", "Apple", "Out", "syphon"),
        source("same1", "Same", "X", "syphon"),
        source("same2", "same", "x", "syphon"),
    };
    sortSources(sources);
    std::vector<std::string> ids;
    for (auto const& s : sources)
        ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string> { "apple", "eclair", "aux", "main", "same1", "same2", "zed", "test" }));
}

TEST(SourceManagerHelpers, TickGridNeitherOverlapsNorDrifts)
{
    constexpr std::uint64_t start = 5'000'000'000;
    // One sixtieth of a second rounded up to whole nanoseconds, so 60 periods make 1,000,000,020
    // ns. Point 60 therefore falls 20 ns after the first second, which is why several rows and
    // tests count points 0 to 59 within one second.
    constexpr std::uint64_t period = 16'666'667;
    struct Row {
        char const* name;
        std::int64_t previousIndex;
        std::uint64_t elapsedNanos; // when the previous tick finished
        std::int64_t expectedIndex;
    };
    // The next index is the first grid point strictly after the finish time, and at least one past
    // the previous index. For example, index 5 finishing at 100,100,000 ns is already past point 6
    // (100,000,002), so the next is 7. Finishing exactly on point 6 gives 7 as well. At
    // 1,000,000,000 ns the last passed point is 59, so a tick that was at index 3 jumps to 60.
    Row const rows[] = {
        { "FirstTickOnTime", 0, 3'000'000, 1 },
        { "OnTimeGoesToTheNextPoint", 5, 90'000'000, 6 },
        { "FinishedExactlyOnTheNextPoint", 5, 6 * period, 7 },
        { "LateByLessThanAPeriod", 0, 20'000'000, 2 },
        { "LateBySeveralPeriodsSkipsThoseThatPassed", 5, 100'100'000, 7 },
        { "FarBehindCoalescesIntoOne", 3, 1'000'000'000, 60 },
        { "LastPointOfTheFirstSecond", 59, 999'000'000, 60 },
        { "ClockBeforeTheGridStart", 0, 0, 1 },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        auto const step
            = nextCaptureGridStep(start, row.previousIndex, start + row.elapsedNanos, std::chrono::nanoseconds(period));
        EXPECT_EQ(step.index, row.expectedIndex);
        EXPECT_EQ(step.deadlineNanos, start + static_cast<std::uint64_t>(row.expectedIndex) * period)
            << "a whole number of periods from the start: no drift";
        EXPECT_GT(step.deadlineNanos, start + row.elapsedNanos) << "never a deadline that already passed";
    }
}

TEST(SourceManagerHelpers, FrameRateWindow)
{
    // With no counter yet, the frame opens a window at its own time and counts as its first frame.
    // The fps passed in comes back unchanged until a window closes.
    auto first = countFrame(std::nullopt, 10.0, 0.0);
    EXPECT_EQ(first.counter, (FrameCounter { 1, 10.0 }));
    EXPECT_EQ(first.fps, 0.0) << "elapsed 0 is below one second";
    auto later = countFrame(FrameCounter { 29, 10.0 }, 10.5, 0.0);
    EXPECT_EQ(later.counter, (FrameCounter { 30, 10.0 }));
    EXPECT_EQ(later.fps, 0.0);
    // The closing frame is counted in: 59 + 1 frames over 11.25 - 10.0 = 1.25 s give 48 fps. The
    // new window then starts at 11.25 with a count of 0, so that frame is not counted twice.
    auto closing = countFrame(FrameCounter { 59, 10.0 }, 11.25, 0.0);
    EXPECT_EQ(closing.counter, (FrameCounter { 0, 11.25 }));
    EXPECT_DOUBLE_EQ(closing.fps, 60 / 1.25);
}

// The manager is not started here: the test source is listed from construction on, with its fixed
// size and rate, and has no frame before anything is captured.
TEST_F(SourceManagerTest, ANewManagerListsOnlyTheTestSource)
{
    auto const manager = makeManager();
    auto const sources = manager->allSources();
    ASSERT_EQ(sources.size(), 1u);
    BridgeSource expected;
    expected.id = "bridge-test-pattern";
    expected.name = "Bridge Test Pattern";
    expected.appName = "Orvando Derera Bridge";
    expected.width = 960;
    expected.height = 540;
    expected.fps = 30.0;
    expected.connected = true;
    expected.kind = "test";
    expected.streamURL = "http://127.0.0.1:4777/stream/bridge-test-pattern.mjpeg";
    EXPECT_EQ(sources[0], expected);
    EXPECT_TRUE(manager->syphonAvailable());
    EXPECT_EQ(manager->frameworkPath(), "/Library/Frameworks/Syphon.framework");
    EXPECT_FALSE(manager->latestFrame(kTestID));

    // The stream URL follows the host at once, without a restart or a new discovery.
    manager->setAdvertisedHost("192.168.1.20");
    EXPECT_EQ(manager->allSources()[0].streamURL, "http://192.168.1.20:4777/stream/bridge-test-pattern.mjpeg");
}

// A runtime that finds no Syphon must not stop the manager from starting or from producing test
// frames.
TEST_F(SourceManagerTest, WithoutSyphonOnlyTheTestSourceWorks)
{
    auto const manager = SourceManager::create(
        4777, "127.0.0.1", std::make_unique<LinuxSyphonRuntime>(std::vector<std::string> {}), clock.function());
    EXPECT_FALSE(manager->syphonAvailable());
    EXPECT_EQ(manager->frameworkPath(), "");
    manager->start();
    manager->activate(kTestID);
    ASSERT_TRUE(eventually([&] { return manager->latestFrame(kTestID) != nullptr; }));
    EXPECT_EQ(manager->allSources().size(), 1u);
    manager->stop();
}

TEST_F(SourceManagerTest, DiscoveryFillsRecordsAndSortsWithStreamURLs)
{
    directory->publish("main-uuid", "Main", "Orvando");
    directory->publish("aux uuid", "aux", "orvando");
    directory->publishRecord({ "bare", "", "" });
    // A record without an id is dropped, since the id is what activation and the stream URL go by.
    // That leaves three Syphon sources and the test source.
    directory->publishRecord({ "", "No id", "" });
    auto const manager = makeManager();
    // start() runs one discovery on the calling thread, so the sources can be read right after it
    // with no waiting.
    manager->start();
    auto const sources = manager->allSources();
    ASSERT_EQ(sources.size(), 4u);
    EXPECT_EQ(sources[0].id, "aux uuid") << "orvando aux before Orvando Main, case ignored";
    EXPECT_EQ(sources[0].streamURL, "http://127.0.0.1:4777/stream/aux%20uuid.mjpeg");
    EXPECT_EQ(sources[1].id, "main-uuid");
    // Its empty names are replaced before sorting: "Syphon" sorts after "Orvando", which puts this
    // record third.
    EXPECT_EQ(sources[2].id, "bare");
    EXPECT_EQ(sources[2].name, "Untitled Output");
    EXPECT_EQ(sources[2].appName, "Syphon");
    EXPECT_EQ(sources[3].id, kTestID);
    for (int index = 0; index < 3; ++index) {
        auto const& s = sources[static_cast<std::size_t>(index)];
        EXPECT_EQ(s.kind, "syphon");
        EXPECT_TRUE(s.connected);
        // Size and rate stay zero until a frame arrives; discovery alone does not supply them.
        EXPECT_EQ(s.width, 0);
        EXPECT_EQ(s.fps, 0.0);
    }
    manager->stop();
}

TEST_F(SourceManagerTest, ActivationCountsConnectOnceAndDisconnectAtTheLast)
{
    directory->publish("A", "Main", "Orvando");
    directory->setTexture("A", makeTexture(320, 180));
    auto const manager = makeManagerOnManualGrid();
    manager->start();

    // Two activations and one deactivation leave a count of 1, so the client stays connected. Only
    // the change from 0 to 1 connects, and only the change from 1 to 0 disconnects.
    manager->activate("A");
    manager->activate("A");
    manager->deactivate("A");
    manager->waitForCaptureQueue();
    EXPECT_EQ(manager->activationCount("A"), 1);
    EXPECT_EQ(directory->connectCalls("A"), 1);
    EXPECT_EQ(directory->disconnectCalls("A"), 0);
    auto const delivered = directory->texturesDelivered("A");
    // Points 0, 1 and 2 lie at 0, 16.7 and 33.3 ms. Point 3 is at 3 x 16,666,667 = 50,000,001 ns,
    // one nanosecond past the end of this run.
    EXPECT_EQ(grid.runFor(*manager, 50'000'000), 3) << "grid points 0 to 2";
    EXPECT_EQ(directory->texturesDelivered("A"), delivered + 3) << "capture continues, once per tick";

    manager->deactivate("A");
    manager->waitForCaptureQueue();
    EXPECT_EQ(manager->activationCount("A"), 0);
    EXPECT_EQ(directory->disconnectCalls("A"), 1);
    EXPECT_TRUE(directory->connectedClients().empty());
    manager->waitForCaptureQueue();
    auto const afterRelease = directory->textureRequests("A");
    // Ticks go on with nobody watching: points 3 to 8 fall between 50 and 150 ms. The request
    // count below shows that they capture nothing.
    EXPECT_EQ(grid.runFor(*manager, 100'000'000), 6);
    EXPECT_EQ(directory->textureRequests("A"), afterRelease) << "nobody watches, nothing is captured";
    EXPECT_TRUE(manager->latestFrame("A")) << "the last frame stays for snapshots";

    // Extra deactivations neither go negative nor disconnect twice, though each asks the capture queue again.
    manager->deactivate("A");
    EXPECT_EQ(manager->activationCount("A"), 0);
    manager->stop();
    // Checked after stop(), so the disconnecting is covered too: client calls come from one thread
    // and do not overlap.
    EXPECT_FALSE(directory->sawConcurrentClientUse());
    EXPECT_EQ(directory->clientThreadNames(), std::set<std::string> { "bridge.capture" });
}

TEST_F(SourceManagerTest, TheTestSourceNeverCallsTheRuntime)
{
    auto const manager = makeManager();
    manager->start();
    manager->activate(kTestID);
    ASSERT_TRUE(eventually([&] { return manager->latestFrame(kTestID) != nullptr; }));
    manager->deactivate(kTestID);
    // Lets a tick that is still running finish. After that nothing replaces the test frame, so
    // comparing the two pointers below is reliable.
    manager->waitForCaptureQueue();
    EXPECT_EQ(directory->connectCalls(kTestID), 0);
    EXPECT_EQ(directory->textureRequests(kTestID), 0);
    EXPECT_EQ(directory->disconnectCalls(kTestID), 0);

    auto const frame = manager->latestFrame(kTestID);
    EXPECT_EQ(frame, manager->latestFrame(kTestID)) << "one shared frame, not a copy per caller";
    auto const decoded = decodeJPEG(*frame);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 960);
    EXPECT_EQ(decoded->height, 540);
    manager->stop();
}

TEST_F(SourceManagerTest, TexturesAreLimitedButTheSourceKeepsItsOwnSize)
{
    directory->publish("A", "Main", "Orvando");
    directory->setTexture("A", makeTexture(1920, 1080));
    auto const manager = makeManager();
    manager->start();
    manager->activate("A");
    ASSERT_TRUE(eventually([&] { return manager->latestFrame("A") != nullptr; }));
    auto const decoded = decodeJPEG(*manager->latestFrame("A"));
    ASSERT_TRUE(decoded);
    // The width is cut to 1600 and the height follows in proportion: 1080 x 1600 / 1920 = 900. The
    // listed source goes on reporting the texture's own size.
    EXPECT_EQ(decoded->width, 1600);
    EXPECT_EQ(decoded->height, 900);
    auto const source = findSource(*manager, "A");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->width, 1920);
    EXPECT_EQ(source->height, 1080);
    manager->stop();
}

TEST_F(SourceManagerTest, AVanishedSourceReturnsAndCaptureResumesByItself)
{
    directory->publish("A", "Main", "Orvando");
    directory->setTexture("A", makeTexture(320, 180));
    auto const manager = makeManager();
    manager->start();
    manager->activate("A");
    ASSERT_TRUE(eventually([&] { return manager->latestFrame("A") != nullptr; }));

    directory->unpublish("A");
    // Discovery follows the manual clock, so moving it from 1000 to 1002 makes more than a second
    // pass and lets the next real-time tick refresh.
    clock.set(1002); // the next tick refreshes
    ASSERT_TRUE(eventually([&] { return !findSource(*manager, "A"); }));
    EXPECT_FALSE(manager->latestFrame("A"));
    EXPECT_EQ(manager->activationCount("A"), 1) << "the activation stays";

    directory->publish("A", "Main", "Orvando");
    directory->setTexture("A", makeTexture(320, 180));
    // Paused before the clock moves on, so the source can come back without a frame being captured
    // at once. Otherwise the checks for zero width and zero fps would race with the first capture.
    directory->setPaused("A", true);
    clock.set(1004);
    ASSERT_TRUE(eventually([&] { return findSource(*manager, "A").has_value(); }));
    auto const returned = findSource(*manager, "A");
    EXPECT_EQ(returned->width, 0) << "starts again from nothing";
    EXPECT_EQ(returned->fps, 0.0);
    directory->setPaused("A", false);
    ASSERT_TRUE(eventually([&] { return manager->latestFrame("A") != nullptr; })) << "no new activation needed";
    manager->stop();
}

TEST_F(SourceManagerTest, DiscoveryRunsAtMostOnceASecond)
{
    auto const manager = makeManagerOnManualGrid();
    manager->start(); // one discovery on this thread
    auto const second = std::uint64_t { 1'000'000'000 };
    EXPECT_EQ(grid.run(*manager, grid.start(), 1), 1);
    // The discovery made by start() does not hold back the first tick's; the one-second limit
    // counts from the tick at clock time 1000.0.
    EXPECT_EQ(directory->availableSourcesCalls(), 2) << "the first tick refreshes";
    // The grid runs on while the reference clock stands still, so no refresh is due. Point 6 lies
    // at 100,000,002 ns, just past the end of the run.
    EXPECT_EQ(grid.run(*manager, grid.start() + second / 10, 1'000'000), 5) << "points 1 to 5";
    EXPECT_EQ(directory->availableSourcesCalls(), 2);
    clock.set(1000.99);
    grid.run(*manager, grid.start() + second / 5, 1'000'000);
    EXPECT_EQ(directory->availableSourcesCalls(), 2);
    // Exactly one second after the last refresh is enough, while 0.99 s was not. Further ticks at
    // this same clock time do not refresh again.
    clock.set(1001.0);
    grid.run(*manager, grid.start() + second / 4, 1'000'000);
    EXPECT_EQ(directory->availableSourcesCalls(), 3);
    grid.run(*manager, grid.start() + second / 2, 1'000'000);
    EXPECT_EQ(directory->availableSourcesCalls(), 3);
    manager->stop();
}

TEST_F(SourceManagerTest, FrameRateIsFramesPerWindowRecomputedAfterASecond)
{
    directory->publish("A", "Main", "Orvando");
    directory->setTexture("A", makeTexture(64, 64));
    auto const manager = makeManager();
    manager->start();
    manager->activate("A");
    ASSERT_TRUE(eventually([&] { return directory->texturesDelivered("A") >= 3; }));
    // Pausing and then draining the queue freezes the count, so `framesInWindow` is exactly the
    // number of frames in the open window.
    directory->setPaused("A", true);
    manager->waitForCaptureQueue();
    auto const framesInWindow = directory->texturesDelivered("A");
    EXPECT_EQ(findSource(*manager, "A")->fps, 0.0) << "no second has passed on the clock";

    clock.set(1001.5);
    manager->waitForCaptureQueue(); // a tick that read the old time has finished (and got no frame)
    directory->setPaused("A", false);
    // Waits for two frames so that one after the closing frame is covered as well. It falls at the
    // same clock time, in a new window with no elapsed time, and must leave the fps figure alone.
    ASSERT_TRUE(eventually([&] { return directory->texturesDelivered("A") >= framesInWindow + 2; }));
    directory->setPaused("A", true);
    manager->waitForCaptureQueue();
    // The window runs from 1000.0 to 1001.5 and includes the closing frame: with 3 frames before
    // the pause, the figure would be 4 / 1.5, about 2.67.
    EXPECT_DOUBLE_EQ(findSource(*manager, "A")->fps, static_cast<double>(framesInWindow + 1) / 1.5)
        << "the first frame after the second closes the window; the later ones start a new one";
    manager->stop();
}

TEST_F(SourceManagerTest, StopForgetsActivationsAndStartNeedsNewOnes)
{
    directory->publish("A", "Main", "Orvando");
    directory->setTexture("A", makeTexture(64, 64));
    auto const manager = makeManagerOnManualGrid();
    manager->start();
    manager->start(); // does nothing while started
    manager->activate("A");
    manager->activate(kTestID);
    // 20 ms covers points 0 and 1, enough for both sources to get a frame.
    grid.runFor(*manager, 20'000'000);
    ASSERT_TRUE(manager->latestFrame("A") && manager->latestFrame(kTestID));

    manager->stop();
    EXPECT_EQ(manager->activationCount("A"), 0);
    EXPECT_EQ(manager->activationCount(kTestID), 0);
    EXPECT_EQ(directory->disconnectAllCalls(), 1);
    EXPECT_TRUE(directory->connectedClients().empty());
    EXPECT_TRUE(manager->latestFrame("A")) << "frames stay";
    auto const testFrame = manager->latestFrame(kTestID);

    EXPECT_FALSE(grid.pendingDeadline()) << "no tick while stopped";
    manager->start();
    // The request count and the test frame's pointer are both kept as baselines: unchanged values
    // after six ticks show that neither source was captured again.
    auto const requests = directory->textureRequests("A");
    EXPECT_EQ(grid.runFor(*manager, 100'000'000), 6) << "a fresh grid: points 0 to 5";
    EXPECT_EQ(directory->textureRequests("A"), requests) << "nothing is captured without a new activation";
    EXPECT_EQ(manager->latestFrame(kTestID), testFrame);

    manager->activate("A");
    grid.runFor(*manager, 20'000'000);
    EXPECT_GT(directory->textureRequests("A"), requests);
    manager->stop();
}

TEST_F(SourceManagerTest, TicksComeSixtyTimesASecondAndLateOnesAreCoalesced)
{
    directory->publish("A", "Main", "Orvando");
    directory->setTexture("A", makeTexture(16, 16));
    auto const manager = makeManagerOnManualGrid();
    // Activated before start() on purpose: the activation is kept and the very first tick already
    // captures, which the count of 60 requests depends on.
    manager->activate("A");
    manager->start();
    constexpr std::uint64_t period = 16'666'667;
    auto const start = grid.start();

    EXPECT_EQ(grid.run(*manager, start + 1'000'000'000, 1'000'000), 60) << "points 0 to 59 of the first second";
    EXPECT_EQ(directory->textureRequests("A"), 60) << "one capture per tick";
    EXPECT_EQ(grid.pendingDeadline(), start + 60 * period);

    // The clock now stands just past point 65 while the tick for point 60 is still pending. That
    // single tick runs late, and the next free point is 66.
    grid.set(start + 60 * period + 5 * period + 1'000); // the tick at point 60 runs five periods late
    EXPECT_TRUE(grid.fireDue(*manager));
    EXPECT_FALSE(grid.fireDue(*manager)) << "the points that passed meanwhile are one tick, not five";
    EXPECT_EQ(grid.pendingDeadline(), start + 66 * period) << "back on the grid, not shifted by the delay";
    EXPECT_EQ(directory->textureRequests("A"), 61);

    manager->stop();
    EXPECT_FALSE(grid.pendingDeadline()) << "stop takes the timer down";
}

// Covers the case where the manager is destroyed on its own capture thread, in the middle of a
// tick, where waiting for that thread to end would mean waiting for itself.
TEST_F(SourceManagerTest, ReleasedInsideItsOwnCaptureWork)
{
    directory->publish("A", "Main", "Orvando");
    directory->setTexture("A", makeTexture(16, 16));
    auto manager = makeManager();
    std::weak_ptr<SourceManager> weak = manager;
    // An extra level of ownership: the hook shares the holder, so it can clear the one pointer
    // that the test has to the manager.
    auto holder = std::make_shared<std::shared_ptr<SourceManager>>(std::move(manager));
    std::atomic<bool> released { false };
    directory->setTextureRequestHook([holder, &released] {
        if (!released.exchange(true))
            holder->reset(); // the tick's own reference is now the last one
    });
    (*holder)->start();
    (*holder)->activate("A");
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    // The hook refers to the local `released`, while the directory belongs to the fixture and
    // outlives it, so the hook is removed before the test returns.
    directory->setTextureRequestHook({});
    // Polled because the weak pointer expires before the destructor has done its work; the runtime
    // may be released a moment later.
    ASSERT_TRUE(eventually([&] { return directory->disconnectAllCalls() == 1; })) << "the runtime was released";
    EXPECT_EQ(directory->clientThreadNames(), std::set<std::string> { "bridge.capture" });
}

TEST_F(SourceManagerTest, ReleasedOnAnotherThreadWhileCapturing)
{
    directory->publish("A", "Main", "Orvando");
    directory->setTexture("A", makeTexture(1920, 1080));
    // Repeated because where the release falls within a tick depends on timing. The large texture
    // makes each capture take longer, which makes an overlap more likely.
    for (int round = 0; round < 5; ++round) {
        auto manager = makeManager();
        manager->start();
        manager->activate("A");
        manager->activate(kTestID);
        ASSERT_TRUE(eventually([&] { return manager->latestFrame("A") && manager->latestFrame(kTestID); }))
            << "capture is running";
        // The lambda takes over the only pointer the test has and must be mutable to reset it.
        // After the join this thread is done with the manager, though a running tick may still
        // hold it.
        std::thread([manager = std::move(manager)]() mutable { manager.reset(); }).join();
    }
    // A tick that held the last reference finishes the release on the capture thread.
    EXPECT_TRUE(eventually([&] { return directory->disconnectAllCalls() == 5; }));
    EXPECT_FALSE(directory->sawConcurrentClientUse());
    EXPECT_EQ(directory->clientThreadNames(), std::set<std::string> { "bridge.capture" });
}

// Destructors are noexcept unless one is declared otherwise, so this stops the build if the
// manager or one of its members gets a destructor that may throw.
static_assert(std::is_nothrow_destructible_v<SourceManager>);

// The last owner letting go on another thread hands the timer and the runtime to the capture queue, which takes
// them down before it stops: nothing is left once the release returns, started or not.
TEST_F(SourceManagerTest, ReleasedOnAnotherThreadTearsDownOnTheCaptureQueue)
{
    directory->publish("A", "Main", "Orvando");
    directory->setTexture("A", makeTexture(16, 16));
    // The unstarted case matters too: the manager owns a runtime from construction on, and
    // releasing that still has to happen on the capture thread.
    for (bool const started : { false, true }) {
        SCOPED_TRACE(started);
        // The directory is shared by both rounds, so each one is measured against the count before
        // it.
        auto const calls = directory->disconnectAllCalls();
        auto manager = makeManagerOnManualGrid();
        if (started) {
            manager->start();
            manager->activate("A");
            ASSERT_EQ(grid.runFor(*manager, 20'000'000), 2);
            ASSERT_EQ(directory->connectedClients(), std::set<std::string> { "A" });
            ASSERT_TRUE(grid.pendingDeadline());
        }
        // No tick is in flight, as runFor() waits for those it fires, so this is the last
        // reference and the effects can be checked at once, without polling.
        manager.reset();
        EXPECT_EQ(directory->disconnectAllCalls(), calls + 1) << "the runtime was released";
        EXPECT_TRUE(directory->connectedClients().empty());
        EXPECT_FALSE(grid.pendingDeadline()) << "the timer was taken down";
    }
    EXPECT_EQ(directory->clientThreadNames(), std::set<std::string> { "bridge.capture" });
    EXPECT_FALSE(directory->sawConcurrentClientUse());
}

// A stream waiting for a source's first frame is told as soon as it is stored, once per source that had none (also
// after a vanished source returns), and never through an observer whose owner is gone.
TEST_F(SourceManagerTest, FirstFrameObserversHearOnlyOfFirstFrames)
{
    directory->publish("A", "Main", "Orvando");
    directory->setTexture("A", makeTexture(64, 36));
    auto const manager = makeManager();
    std::mutex heardLock;
    std::vector<std::string> heard;
    // Only its lifetime counts, not its value. It is declared after the lock and the list that the
    // callback uses, so it is destroyed before them if a failed assertion ends the test early.
    auto owner = std::make_shared<int>(0);
    manager->observeFirstFrames(owner, [&](std::string const& id) {
        std::lock_guard const guard(heardLock);
        heard.push_back(id);
    });
    auto const heardNow = [&] {
        std::lock_guard const guard(heardLock);
        return heard;
    };
    manager->start();
    manager->activate("A");
    manager->activate(kTestID);
    ASSERT_TRUE(eventually([&] { return manager->latestFrame("A") && manager->latestFrame(kTestID); }));
    auto const firstOfA = manager->latestFrame("A");
    auto const firstOfTest = manager->latestFrame(kTestID);
    // Waits until both frames have been replaced at least once: only then does a list of two ids
    // prove that later frames are not announced.
    ASSERT_TRUE(eventually([&] {
        return manager->latestFrame("A") != firstOfA && manager->latestFrame(kTestID) != firstOfTest;
    })) << "later frames came";
    manager->waitForCaptureQueue();
    auto sorted = heardNow();
    // Which source gets its first frame sooner is not fixed, so the ids are sorted before the
    // comparison.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string> { "A", kTestID }));

    directory->unpublish("A");
    clock.set(1002);
    // The stored frame goes away with the source. That is what makes its next frame a first one
    // again, and the third entry in the list.
    ASSERT_TRUE(eventually([&] { return !manager->latestFrame("A"); }));
    directory->publish("A", "Main", "Orvando");
    directory->setTexture("A", makeTexture(64, 36));
    clock.set(1004);
    ASSERT_TRUE(eventually([&] { return heardNow().size() == 3; }));
    EXPECT_EQ(heardNow().back(), "A");

    owner.reset();
    directory->publish("B", "Aux", "Orvando");
    directory->setTexture("B", makeTexture(64, 36));
    // Activated before the clock is moved on for the refresh that lists B; the activation waits
    // for the source to appear.
    manager->activate("B");
    clock.set(1006);
    ASSERT_TRUE(eventually([&] { return manager->latestFrame("B") != nullptr; }));
    manager->waitForCaptureQueue();
    EXPECT_EQ(heardNow().size(), 3u) << "the owner is gone";
    manager->stop();
}

TEST(EncodePacing, EncodesAtTheMostFrequentViewersRateWhateverTheSourceGives)
{
    struct Row {
        double sourceFps;
        double wantedFps; // 0: nobody watches
        double expected; // encodes a second
    };
    // The rate is the lower of what the source gives and what is wanted. The row with 50 and 30
    // fps is the demanding one: waiting a full 33.3 ms after each admitted frame would take every
    // second frame, 40 ms apart, and reach only 25 a second. The pacer has to keep to an average
    // schedule instead.
    Row const rows[] = {
        { 60, 10, 10 },
        { 60, 30, 30 },
        { 60, 60, 60 },
        { 30, 10, 10 },
        { 30, 60, 30 },
        { 50, 30, 30 },
        { 60, 25, 25 },
        { 25, 30, 25 },
        { 60, 0, 0 },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.sourceFps << " fps watched at " << row.wantedFps);
        auto const demand = std::make_shared<EncodeDemand>();
        // An interval of 0 stands for no demand at all, not for an unlimited rate, and admits no
        // frames.
        demand->setIntervalNanos(row.wantedFps > 0 ? static_cast<std::int64_t>(1e9 / row.wantedFps) : 0);
        EncodePacer pacer(demand);
        int admitted = 0;
        int const frames = static_cast<int>(row.sourceFps * 10);
        for (int index = 0; index < frames; ++index) {
            // Arrivals a little early or late, as a live source's are.
            auto const jitter = (index % 3 - 1) * 1'500'000.0;
            // Starts well above zero, so the first arrival, 1.5 ms early, is still positive when
            // converted to an unsigned number.
            auto const now = 5e9 + index * 1e9 / row.sourceFps + jitter;
            admitted += pacer.admit(static_cast<std::uint64_t>(now));
        }
        // Ten seconds are averaged, so the tolerance allows five frames more or fewer over the
        // whole run.
        EXPECT_NEAR(admitted / 10.0, row.expected, 0.5);
    }
}

TEST_F(SourceManagerTest, ASourceIsEncodedAtItsViewersRateAndReportsItsOwn)
{
    directory->publish("cam", "Camera", "Capture");
    auto const manager = makeManagerOnManualGrid();
    manager->start();
    // The second argument is the viewer's frame interval in nanoseconds: 100,000,000 means ten
    // frames a second.
    manager->activate("cam", 100'000'000); // fps=10
    manager->waitForCaptureQueue();
    auto const pixels = std::vector<std::uint8_t>(16 * 16 * 4, 128);
    VideoFrame frame;
    frame.layout = FrameLayout::BGRX;
    frame.width = 16;
    frame.height = 16;
    // The frame only points at the pixels, so `pixels` has to live as long as frames are
    // delivered.
    frame.planes[0] = pixels.data();
    frame.strides[0] = 16 * 4;
    // A second of a 60 fps source, on the capture grid's clock and on the reference clock alike.
    auto const deliverSecond = [&](double fromSeconds) {
        for (int index = 0; index < 60; ++index) {
            // No tick is fired here: these frames are pushed by the source, and the grid's clock
            // serves just to time them for pacing.
            grid.set(grid.start() + static_cast<std::uint64_t>((fromSeconds + index / 60.0) * 1e9));
            clock.set(1000 + fromSeconds + index / 60.0);
            directory->deliverFrame("cam", frame);
        }
    };
    deliverSecond(0);
    EXPECT_NEAR(static_cast<double>(directory->framesHandedOver("cam")), 10, 2)
        << "encoded as often as its viewer is sent frames";
    ASSERT_NE(manager->latestFrame("cam"), nullptr);
    // Starts at 1.01 s so that the first frame closes the fps window, which is still open at 0.983
    // s. By countFrame()'s rule that makes 61 frames over 1.01 s, about 60.4, even though only
    // about ten of them a second were encoded.
    deliverSecond(1.01);
    EXPECT_NEAR(findSource(*manager, "cam")->fps, 60, 2) << "the fps figure counts what the source gave";

    manager->activate("cam", 16'666'667); // a second viewer at fps=60
    // The hand-over count is cumulative, so each later second is measured as a difference.
    auto const before = directory->framesHandedOver("cam");
    deliverSecond(2.02);
    EXPECT_NEAR(static_cast<double>(directory->framesHandedOver("cam") - before), 60, 2)
        << "the most frequent viewer sets the rate";

    // Passes the same interval as the activation it ends, so the demand of the fast viewer is
    // withdrawn and the 10 fps one remains.
    manager->deactivate("cam", 16'666'667);
    auto const afterLeaving = directory->framesHandedOver("cam");
    deliverSecond(3.03);
    EXPECT_NEAR(static_cast<double>(directory->framesHandedOver("cam") - afterLeaving), 10, 2)
        << "back to the remaining viewer's rate";
    manager->stop();
}
