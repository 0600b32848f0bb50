#include "video/SourceManager.h"

#include "FakeSyphonRuntime.h"
#include "LinuxSyphonRuntime.h"
#include "VideoTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

using namespace bridge;
using namespace std::chrono_literals;
using bridge::testing_support::decodeJPEG;

namespace {

std::string const kTestID(SourceManager::kTestSourceID);

/// Polls until the condition holds, for at most five seconds.
bool eventually(std::function<bool()> const& condition)
{
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

/// A clock the test moves by hand, in seconds since the reference date.
struct ManualClock {
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(1000.0);
    ReferenceDateClock function() const
    {
        return [now = now] { return now->load(); };
    }
    void set(double seconds) const { now->store(seconds); }
};

std::optional<BridgeSource> findSource(SourceManager const& manager, std::string const& id)
{
    for (auto const& source : manager.allSources()) {
        if (source.id == id)
            return source;
    }
    return std::nullopt;
}

SyphonTexture makeTexture(int width, int height)
{
    return std::make_shared<CPUTexture const>(CPUTexture::filled(width, height, 200, 100, 50, 255));
}

class SourceManagerTest : public testing::Test {
protected:
    std::shared_ptr<SourceManager> makeManager()
    {
        return SourceManager::create(4777, "127.0.0.1", directory->makeRuntime(), clock.function());
    }

    std::shared_ptr<FakeSyphonDirectory> directory = FakeSyphonDirectory::create();
    ManualClock clock;
};

} // namespace

TEST(SourceManagerHelpers, PercentEncodingKeepsThePathCharacters)
{
    struct Row {
        std::string_view input;
        std::string_view expected;
    };
    Row const rows[] = {
        { "bridge-test-pattern", "bridge-test-pattern" },
        { "a/b", "a/b" },
        { "AZaz09-._~!$&'()*+,=:@/", "AZaz09-._~!$&'()*+,=:@/" },
        { "a b", "a%20b" },
        { ";?#%", "%3B%3F%23%25" },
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
    constexpr auto period = SourceManager::kCapturePeriod;
    EXPECT_EQ(nextTickIndex(0, 3ms, period), 1);
    EXPECT_EQ(nextTickIndex(5, 90ms, period), 6) << "on time: the next grid point";
    EXPECT_EQ(nextTickIndex(5, 100ms + 100us, period), 7) << "late: grid points that passed are coalesced";
    EXPECT_EQ(nextTickIndex(0, 20ms, period), 2);
    EXPECT_EQ(nextTickIndex(59, 999ms, period), 60);
}

TEST(SourceManagerHelpers, FrameRateWindow)
{
    auto first = countFrame(std::nullopt, 10.0, 0.0);
    EXPECT_EQ(first.counter, (FrameCounter { 1, 10.0 }));
    EXPECT_EQ(first.fps, 0.0) << "elapsed 0 is below one second";
    auto later = countFrame(FrameCounter { 29, 10.0 }, 10.5, 0.0);
    EXPECT_EQ(later.counter, (FrameCounter { 30, 10.0 }));
    EXPECT_EQ(later.fps, 0.0);
    auto closing = countFrame(FrameCounter { 59, 10.0 }, 11.25, 0.0);
    EXPECT_EQ(closing.counter, (FrameCounter { 0, 11.25 }));
    EXPECT_DOUBLE_EQ(closing.fps, 60 / 1.25);
}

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

    manager->setAdvertisedHost("192.168.1.20");
    EXPECT_EQ(manager->allSources()[0].streamURL, "http://192.168.1.20:4777/stream/bridge-test-pattern.mjpeg");
}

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
    directory->publishRecord({ { "id", "bare" } });
    directory->publishRecord({ { "name", "No id" } });
    auto const manager = makeManager();
    manager->start();
    auto const sources = manager->allSources();
    ASSERT_EQ(sources.size(), 4u);
    EXPECT_EQ(sources[0].id, "aux uuid") << "orvando aux before Orvando Main, case ignored";
    EXPECT_EQ(sources[0].streamURL, "http://127.0.0.1:4777/stream/aux%20uuid.mjpeg");
    EXPECT_EQ(sources[1].id, "main-uuid");
    EXPECT_EQ(sources[2].id, "bare");
    EXPECT_EQ(sources[2].name, "Untitled Output");
    EXPECT_EQ(sources[2].appName, "Syphon");
    EXPECT_EQ(sources[3].id, kTestID);
    for (int index = 0; index < 3; ++index) {
        auto const& s = sources[static_cast<std::size_t>(index)];
        EXPECT_EQ(s.kind, "syphon");
        EXPECT_TRUE(s.connected);
        EXPECT_EQ(s.width, 0);
        EXPECT_EQ(s.fps, 0.0);
    }
    manager->stop();
}

TEST_F(SourceManagerTest, ActivationCountsConnectOnceAndDisconnectAtTheLast)
{
    directory->publish("A", "Main", "Orvando");
    directory->setTexture("A", makeTexture(320, 180));
    auto const manager = makeManager();
    manager->start();

    manager->activate("A");
    manager->activate("A");
    manager->deactivate("A");
    manager->waitForCaptureQueue();
    EXPECT_EQ(manager->activationCount("A"), 1);
    EXPECT_EQ(directory->connectCalls("A"), 1);
    EXPECT_EQ(directory->disconnectCalls("A"), 0);
    auto const delivered = directory->texturesDelivered("A");
    ASSERT_TRUE(eventually([&] { return directory->texturesDelivered("A") > delivered + 2; })) << "capture continues";

    manager->deactivate("A");
    manager->waitForCaptureQueue();
    EXPECT_EQ(manager->activationCount("A"), 0);
    EXPECT_EQ(directory->disconnectCalls("A"), 1);
    EXPECT_TRUE(directory->connectedClients().empty());
    manager->waitForCaptureQueue();
    auto const afterRelease = directory->textureRequests("A");
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(directory->textureRequests("A"), afterRelease) << "nobody watches, nothing is captured";
    EXPECT_TRUE(manager->latestFrame("A")) << "the last frame stays for snapshots";

    // Extra deactivations neither go negative nor disconnect twice, though each asks the capture queue again.
    manager->deactivate("A");
    EXPECT_EQ(manager->activationCount("A"), 0);
    manager->stop();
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
    clock.set(1002); // the next tick refreshes
    ASSERT_TRUE(eventually([&] { return !findSource(*manager, "A"); }));
    EXPECT_FALSE(manager->latestFrame("A"));
    EXPECT_EQ(manager->activationCount("A"), 1) << "the activation stays";

    directory->publish("A", "Main", "Orvando");
    directory->setTexture("A", makeTexture(320, 180));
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
    auto const manager = makeManager();
    manager->start(); // one discovery on this thread
    ASSERT_TRUE(eventually([&] { return directory->availableSourcesCalls() >= 2; })) << "the first tick refreshes";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(directory->availableSourcesCalls(), 2);
    clock.set(1000.99);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(directory->availableSourcesCalls(), 2);
    clock.set(1001.0);
    ASSERT_TRUE(eventually([&] { return directory->availableSourcesCalls() == 3; }));
    std::this_thread::sleep_for(50ms);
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
    directory->setPaused("A", true);
    manager->waitForCaptureQueue();
    auto const framesInWindow = directory->texturesDelivered("A");
    EXPECT_EQ(findSource(*manager, "A")->fps, 0.0) << "no second has passed on the clock";

    clock.set(1001.5);
    manager->waitForCaptureQueue(); // a tick that read the old time has finished (and got no frame)
    directory->setPaused("A", false);
    ASSERT_TRUE(eventually([&] { return directory->texturesDelivered("A") >= framesInWindow + 2; }));
    directory->setPaused("A", true);
    manager->waitForCaptureQueue();
    EXPECT_DOUBLE_EQ(findSource(*manager, "A")->fps, static_cast<double>(framesInWindow + 1) / 1.5)
        << "the first frame after the second closes the window; the later ones start a new one";
    manager->stop();
}

TEST_F(SourceManagerTest, StopForgetsActivationsAndStartNeedsNewOnes)
{
    directory->publish("A", "Main", "Orvando");
    directory->setTexture("A", makeTexture(64, 64));
    auto const manager = makeManager();
    manager->start();
    manager->start(); // does nothing while started
    manager->activate("A");
    manager->activate(kTestID);
    ASSERT_TRUE(eventually([&] { return manager->latestFrame("A") && manager->latestFrame(kTestID); }));

    manager->stop();
    EXPECT_EQ(manager->activationCount("A"), 0);
    EXPECT_EQ(manager->activationCount(kTestID), 0);
    EXPECT_EQ(directory->disconnectAllCalls(), 1);
    EXPECT_TRUE(directory->connectedClients().empty());
    EXPECT_TRUE(manager->latestFrame("A")) << "frames stay";
    auto const testFrame = manager->latestFrame(kTestID);

    manager->start();
    auto const requests = directory->textureRequests("A");
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(directory->textureRequests("A"), requests) << "nothing is captured without a new activation";
    EXPECT_EQ(manager->latestFrame(kTestID), testFrame);

    manager->activate("A");
    ASSERT_TRUE(eventually([&] { return directory->textureRequests("A") > requests; }));
    manager->stop();
}

TEST_F(SourceManagerTest, TicksComeAtMostSixtyTimesASecond)
{
    directory->publish("A", "Main", "Orvando");
    directory->setTexture("A", makeTexture(16, 16));
    auto const manager = makeManager();
    manager->start();
    manager->activate("A");
    ASSERT_TRUE(eventually([&] { return directory->textureRequests("A") > 0; }));
    auto const before = directory->textureRequests("A");
    auto const started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(500ms);
    auto const count = directory->textureRequests("A") - before;
    auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LE(static_cast<double>(count), seconds * 60 + 2);
    EXPECT_GT(count, 5);
    manager->stop();
}

TEST_F(SourceManagerTest, ReleasedInsideItsOwnCaptureWork)
{
    directory->publish("A", "Main", "Orvando");
    directory->setTexture("A", makeTexture(16, 16));
    auto manager = makeManager();
    std::weak_ptr<SourceManager> weak = manager;
    auto holder = std::make_shared<std::shared_ptr<SourceManager>>(std::move(manager));
    std::atomic<bool> released { false };
    directory->setTextureRequestHook([holder, &released] {
        if (!released.exchange(true))
            holder->reset(); // the tick's own reference is now the last one
    });
    (*holder)->start();
    (*holder)->activate("A");
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    directory->setTextureRequestHook({});
    ASSERT_TRUE(eventually([&] { return directory->disconnectAllCalls() == 1; })) << "the runtime was released";
    EXPECT_EQ(directory->clientThreadNames(), std::set<std::string> { "bridge.capture" });
}

TEST_F(SourceManagerTest, ReleasedOnAnotherThreadWhileCapturing)
{
    directory->publish("A", "Main", "Orvando");
    directory->setTexture("A", makeTexture(1920, 1080));
    for (int round = 0; round < 5; ++round) {
        auto manager = makeManager();
        manager->start();
        manager->activate("A");
        manager->activate(kTestID);
        std::this_thread::sleep_for(20ms);
        std::thread([manager = std::move(manager)]() mutable { manager.reset(); }).join();
    }
    // A tick that held the last reference finishes the release on the capture thread.
    EXPECT_TRUE(eventually([&] { return directory->disconnectAllCalls() == 5; }));
    EXPECT_FALSE(directory->sawConcurrentClientUse());
    EXPECT_EQ(directory->clientThreadNames(), std::set<std::string> { "bridge.capture" });
}
