#include "Eventually.h"
#include "FakeSyphonRuntime.h"
#include "TestClient.h"
#include "http/HTTPServer.h"
#include "video/SourceManager.h"

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

using namespace bridge;
using namespace bridge::testing;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTestSource = "bridge-test-pattern";

// Stands in for the monotonic clock and the streams' timers: time moves only when the test fires a timer,
// so a test sees seconds of pacing in milliseconds and every deadline exactly.
class ManualPacing {
public:
    MonotonicNanos clock() const
    {
        return [state = m_state] {
            std::lock_guard lock(state->mutex);
            return state->now;
        };
    }
    DeadlineTimerFactory timers() const
    {
        return [state = m_state](asio::io_context& context) { return std::make_unique<Timer>(state, context); };
    }
    std::uint64_t now() const { return clock()(); }

    /// The earliest armed deadline, once a timer is armed; nullopt if none is within the patience.
    std::optional<std::uint64_t> nextDeadline(std::chrono::milliseconds patience = 2s) const
    {
        std::unique_lock lock(m_state->mutex);
        if (!m_state->changed.wait_for(lock, patience, [&] { return earliest(*m_state) != nullptr; }))
            return std::nullopt;
        return earliest(*m_state)->deadline;
    }

    /// Moves the clock to the earliest deadline (plus `lateNanos`) and fires that timer on its queue.
    bool fireNext(std::uint64_t lateNanos = 0, std::chrono::milliseconds patience = 2s)
    {
        std::unique_lock lock(m_state->mutex);
        if (!m_state->changed.wait_for(lock, patience, [&] { return earliest(*m_state) != nullptr; }))
            return false;
        auto const slot = earliest(*m_state);
        m_state->now = std::max(m_state->now, *slot->deadline + lateNanos);
        slot->deadline.reset();
        asio::post(*slot->context,
            [state = m_state, weak = std::weak_ptr(slot), generation = slot->generation,
                fired = std::exchange(slot->fired, {})] {
                {
                    std::lock_guard stillWanted(state->mutex);
                    auto const current = weak.lock();
                    if (!current || current->generation != generation)
                        return;
                }
                fired();
            });
        return true;
    }

private:
    struct Slot {
        asio::io_context* context = nullptr;
        std::optional<std::uint64_t> deadline;
        std::function<void()> fired;
        std::uint64_t generation = 0;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::uint64_t now = 5'000'000'007;
        std::set<std::shared_ptr<Slot>> slots;
    };

    static std::shared_ptr<Slot> earliest(State const& state)
    {
        std::shared_ptr<Slot> found;
        for (auto const& slot : state.slots) {
            if (slot->deadline && (!found || *slot->deadline < *found->deadline))
                found = slot;
        }
        return found;
    }

    class Timer final : public DeadlineTimer {
    public:
        Timer(std::shared_ptr<State> state, asio::io_context& context)
            : m_state(std::move(state))
            , m_slot(std::make_shared<Slot>())
        {
            m_slot->context = &context;
            std::lock_guard lock(m_state->mutex);
            m_state->slots.insert(m_slot);
        }
        ~Timer() override
        {
            std::lock_guard lock(m_state->mutex);
            m_state->slots.erase(m_slot);
        }
        void waitUntil(std::uint64_t deadlineNanos, std::function<void()> fired) override
        {
            std::lock_guard lock(m_state->mutex);
            ++m_slot->generation;
            m_slot->deadline = deadlineNanos;
            m_slot->fired = std::move(fired);
            m_state->changed.notify_all();
        }
        void cancel() override
        {
            std::lock_guard lock(m_state->mutex);
            ++m_slot->generation;
            m_slot->deadline.reset();
            m_slot->fired = {};
        }

    private:
        std::shared_ptr<State> m_state;
        std::shared_ptr<Slot> m_slot;
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Collects a stream's bytes and counts its whole parts, checking the framing of each.
struct PartReader {
    std::string received;
    int parts = 0;

    void takeWholeParts()
    {
        for (;;) {
            auto const headEnd = received.find("\r\n\r\n");
            if (headEnd == std::string::npos)
                return;
            auto const length
                = std::stoul(headerValue("X\r\n" + received.substr(0, headEnd + 4), "Content-Length").value_or("0"));
            if (received.size() < headEnd + 4 + length + 2)
                return;
            EXPECT_TRUE(received.starts_with("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: "));
            EXPECT_EQ(received.substr(headEnd + 4, 2), "\xFF\xD8");
            EXPECT_EQ(received.substr(headEnd + 4 + length, 2), "\r\n");
            received.erase(0, headEnd + 4 + length + 2);
            ++parts;
        }
    }

    /// Reads until `count` whole parts have arrived; false if the stream ends or stalls first.
    bool readUntil(TestClient& client, int count)
    {
        while (parts < count) {
            auto const more = client.receiveSome();
            if (more.empty())
                return false;
            received += more;
            takeWholeParts();
        }
        return true;
    }
};

// Sockets of ours on the port that the peer has closed and we have not: the mark of a viewer never let go.
int closeWaitSocketsOnPort(std::uint16_t port)
{
    constexpr std::string_view kCloseWait = "08";
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the column names
    int found = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string state;
        fields >> slot >> local >> remote >> state;
        auto const localPort = std::stoul(local.substr(local.find(':') + 1), nullptr, 16);
        if (localPort == port && state == kCloseWait)
            ++found;
    }
    return found;
}

/// A fake directory with the sources a test publishes, its manager and a server on a free port; stopped at the end.
struct ServedDirectory {
    std::shared_ptr<FakeSyphonDirectory> directory = FakeSyphonDirectory::create();
    std::shared_ptr<SourceManager> manager;
    std::shared_ptr<HTTPServer> server;

    explicit ServedDirectory(std::vector<std::string> const& ids, HTTPServerConfig config = {})
    {
        for (auto const& id : ids)
            directory->publish(id, id, "Orvando");
        manager = SourceManager::create(4777, "127.0.0.1", directory->makeRuntime());
        manager->start();
        config.port = 0;
        config.sourceManager = manager;
        server = HTTPServer::create(std::move(config));
    }
    ~ServedDirectory()
    {
        server->stop();
        manager->stop();
    }
    ServedDirectory(ServedDirectory const&) = delete;
    ServedDirectory& operator=(ServedDirectory const&) = delete;
};

class MJPEGStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_directory = FakeSyphonDirectory::create();
        m_manager = SourceManager::create(4777, "127.0.0.1", m_directory->makeRuntime(false, ""));
        m_manager->start();
        HTTPServerConfig config;
        config.port = 0;
        config.sourceManager = m_manager;
        m_server = HTTPServer::create(std::move(config));
        ASSERT_FALSE(m_server->start());
    }
    void TearDown() override
    {
        m_server->stop();
        m_manager->stop();
    }

    std::shared_ptr<HTTPServer> startPacedServer(ManualPacing const& pacing)
    {
        HTTPServerConfig config;
        config.port = 0;
        config.sourceManager = m_manager;
        config.monotonicClock = pacing.clock();
        config.pacingTimer = pacing.timers();
        auto server = HTTPServer::create(std::move(config));
        EXPECT_FALSE(server->start());
        return server;
    }

    // Opens a stream and waits for its head and for the source's first frame, so that every tick sends a part.
    std::unique_ptr<TestClient> openStream(HTTPServer& server, std::string_view target)
    {
        auto viewer = std::make_unique<TestClient>(server.port());
        EXPECT_TRUE(viewer->send("GET " + std::string(target) + " HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(viewer->receive(mjpegStreamHead().size()), mjpegStreamHead());
        EXPECT_TRUE(eventually([&] { return m_manager->latestFrame(std::string(kTestSource)) != nullptr; }));
        return viewer;
    }

    std::string get(std::string_view path)
    {
        return exchange(m_server->port(), "GET " + std::string(path) + " HTTP/1.1\r\n\r\n");
    }

    // Reads parts for a while and returns how many whole parts arrived, checking each part's framing.
    int countParts(TestClient& client, std::chrono::milliseconds duration)
    {
        std::string received = client.receive(mjpegStreamHead().size());
        EXPECT_EQ(received, mjpegStreamHead());
        received.clear();
        int parts = 0;
        auto const end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            received += client.receiveSome();
            for (;;) {
                auto const headEnd = received.find("\r\n\r\n");
                if (headEnd == std::string::npos)
                    break;
                auto const length = std::stoul(
                    headerValue("X\r\n" + received.substr(0, headEnd + 4), "Content-Length").value_or("0"));
                if (received.size() < headEnd + 4 + length + 2)
                    break;
                EXPECT_TRUE(received.starts_with("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: "));
                EXPECT_EQ(received.substr(headEnd + 4, 2), "\xFF\xD8");
                EXPECT_EQ(received.substr(headEnd + 4 + length, 2), "\r\n");
                received.erase(0, headEnd + 4 + length + 2);
                ++parts;
            }
        }
        return parts;
    }

    std::shared_ptr<FakeSyphonDirectory> m_directory;
    std::shared_ptr<SourceManager> m_manager;
    std::shared_ptr<HTTPServer> m_server;
};

} // namespace

TEST_F(MJPEGStreamTest, SnapshotBeforeDuringAndAfterAStream)
{
    EXPECT_EQ(body(get("/snapshot/bridge-test-pattern.jpg")), "No frame available");
    EXPECT_EQ(body(get("/snapshot/%zz.jpg")), "No frame available");
    {
        TestClient viewer(m_server->port());
        ASSERT_TRUE(viewer.send("GET /stream/bridge-test-pattern.mjpeg HTTP/1.1\r\n\r\n"));
        EXPECT_GE(countParts(viewer, 200ms), 1);
        auto const snapshot = get("/snapshot/bridge-test-pattern.jpg");
        EXPECT_EQ(statusLine(snapshot), "HTTP/1.1 200 OK");
        EXPECT_EQ(headerValue(snapshot, "Content-Type"), "image/jpeg");
        EXPECT_TRUE(body(snapshot).starts_with("\xFF\xD8"));
    }
    ASSERT_TRUE(eventually([&] { return m_server->openStreamCount() == 0; }));
    EXPECT_EQ(m_manager->activationCount(std::string(kTestSource)), 0);
    EXPECT_EQ(statusLine(get("/snapshot/bridge-test-pattern.jpg")), "HTTP/1.1 200 OK");
}

TEST_F(MJPEGStreamTest, PartsArriveAtTheRequestedRate)
{
    struct Case {
        std::string_view query;
        std::int64_t intervalNanoseconds;
        int expectedPerSecond;
    };
    Case const cases[] = {
        { "?fps=5", 100'000'000, 10 },
        { "", 33'333'333, 30 },
        { "?fps=abc", 33'333'333, 30 },
        { "?fps=20%00", 33'333'333, 30 },
        { "?fps=120", 16'666'667, 60 },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.query);
        ManualPacing pacing;
        auto server = startPacedServer(pacing);
        auto viewer = openStream(*server, "/stream/bridge-test-pattern.mjpeg" + std::string(row.query));
        auto const end = pacing.now() + 2'000'000'000;
        PartReader reader;
        int ticks = 0;
        for (;;) {
            auto const deadline = pacing.nextDeadline();
            ASSERT_TRUE(deadline);
            EXPECT_EQ(*deadline % static_cast<std::uint64_t>(row.intervalNanoseconds), 0u) << "off the grid";
            if (*deadline > end)
                break;
            ASSERT_TRUE(pacing.fireNext());
            ASSERT_TRUE(reader.readUntil(*viewer, ++ticks));
        }
        // Two seconds hold twice the rate of grid points, give or take the one the start falls between.
        EXPECT_GE(reader.parts, row.expectedPerSecond * 2 - 1);
        EXPECT_LE(reader.parts, row.expectedPerSecond * 2 + 1);
        EXPECT_EQ(reader.received, "");
    }
}

// One check on the real clock and timers, end to end.
TEST_F(MJPEGStreamTest, PartsArriveAtTheRateInRealTime)
{
    TestClient viewer(m_server->port());
    ASSERT_TRUE(viewer.send("GET /stream/bridge-test-pattern.mjpeg HTTP/1.1\r\n\r\n"));
    auto const parts = countParts(viewer, 1500ms);
    EXPECT_GE(parts, 45 * 8 / 10);
    EXPECT_LE(parts, 45 + 2);
}

TEST_F(MJPEGStreamTest, ALateTickWaitsOnlyForTheNextGridPoint)
{
    constexpr std::uint64_t interval = 100'000'000;
    ManualPacing pacing;
    auto server = startPacedServer(pacing);
    auto viewer = openStream(*server, "/stream/bridge-test-pattern.mjpeg?fps=5");
    PartReader reader;
    auto const first = pacing.nextDeadline();
    ASSERT_TRUE(first);
    ASSERT_TRUE(pacing.fireNext());
    ASSERT_TRUE(reader.readUntil(*viewer, 1));
    EXPECT_EQ(pacing.nextDeadline(), *first + interval);
    // Fired two and a half intervals late: one part goes out, the two grid points passed meanwhile are skipped.
    ASSERT_TRUE(pacing.fireNext(interval * 5 / 2));
    ASSERT_TRUE(reader.readUntil(*viewer, 2));
    EXPECT_EQ(pacing.nextDeadline(), *first + 4 * interval);
}

TEST_F(MJPEGStreamTest, AStreamWithoutFramesPollsUntilOneExists)
{
    ManualPacing pacing;
    auto server = startPacedServer(pacing);
    TestClient viewer(server->port());
    ASSERT_TRUE(viewer.send("GET /stream/no-such-source.mjpeg HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(viewer.receive(mjpegStreamHead().size()), mjpegStreamHead());
    ASSERT_TRUE(pacing.fireNext());
    for (int poll = 0; poll < 3; ++poll) {
        auto const polledAt = pacing.now();
        EXPECT_EQ(pacing.nextDeadline(), polledAt + 80'000'000);
        ASSERT_TRUE(pacing.fireNext());
    }
    EXPECT_EQ(server->openStreamCount(), 1u);
    EXPECT_EQ(m_manager->activationCount("no-such-source"), 1);
}

TEST_F(MJPEGStreamTest, AbandonedStreamsReleaseEverything)
{
    std::vector<std::unique_ptr<TestClient>> viewers;
    for (int i = 0; i < 200; ++i) {
        viewers.push_back(std::make_unique<TestClient>(m_server->port()));
        auto const path = i % 4 == 0 ? "/stream/no-such-source.mjpeg" : "/stream/bridge-test-pattern.mjpeg?fps=60";
        ASSERT_TRUE(viewers.back()->send("GET " + std::string(path) + " HTTP/1.1\r\n\r\n"));
    }
    ASSERT_TRUE(eventually([&] { return m_server->openStreamCount() == 200; }));
    EXPECT_EQ(m_manager->activationCount(std::string(kTestSource)), 150);
    EXPECT_EQ(m_manager->activationCount("no-such-source"), 50);
    // Some vanish in the middle of a part, the others close at once.
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        if (i % 4 == 2)
            viewers[i]->receive(mjpegStreamHead().size() + 1000);
        viewers[i]->close();
    }
    ASSERT_TRUE(eventually([&] { return m_server->openStreamCount() == 0; }));
    EXPECT_EQ(m_manager->activationCount(std::string(kTestSource)), 0);
    EXPECT_EQ(m_manager->activationCount("no-such-source"), 0);
}

TEST_F(MJPEGStreamTest, StopClosesEveryStreamAndReleasesItsSource)
{
    TestClient first(m_server->port());
    TestClient second(m_server->port());
    ASSERT_TRUE(first.send("GET /stream/bridge-test-pattern.mjpeg HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(second.send("GET /stream/a%2Fb.mjpeg HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(eventually([&] { return m_server->openStreamCount() == 2; }));
    EXPECT_EQ(m_manager->activationCount("a/b"), 1);
    m_server->stop();
    EXPECT_EQ(m_server->openStreamCount(), 0u);
    EXPECT_EQ(m_manager->activationCount(std::string(kTestSource)), 0);
    EXPECT_EQ(m_manager->activationCount("a/b"), 0);
    first.receiveAll();
    second.receiveAll();
}

// A viewer that has stopped reading has a part in flight when the server stops: the part is finished before the
// stream ends, so every viewer gets whole parts and then the end of the connection.
TEST_F(MJPEGStreamTest, StopEndsEveryStreamAtAPartBoundary)
{
    ManualPacing pacing;
    auto server = startPacedServer(pacing);
    auto slow = openStream(*server, "/stream/bridge-test-pattern.mjpeg?fps=60");
    // Parts pile up in the socket buffers until one cannot be handed over: its stream arms no timer then.
    int ticks = 0;
    while (ticks < 20'000 && pacing.fireNext(0, 300ms))
        ++ticks;
    ASSERT_LT(ticks, 20'000);
    auto idle = openStream(*server, "/stream/no-such-source.mjpeg");
    ASSERT_TRUE(eventually([&] { return server->openStreamCount() == 2; }));
    server->stop();
    EXPECT_EQ(server->openStreamCount(), 0u);
    EXPECT_EQ(m_manager->activationCount(std::string(kTestSource)), 0);
    EXPECT_EQ(m_manager->activationCount("no-such-source"), 0);

    PartReader reader;
    reader.received = slow->receiveAll();
    reader.takeWholeParts();
    EXPECT_GT(reader.parts, 0);
    EXPECT_EQ(reader.received.size(), 0u) << "the last part was cut short";
    EXPECT_EQ(idle->receiveAll(), "");
}

// A stream whose source has no frame yet is told when the first one is stored and sends it then, not at its poll.
TEST_F(MJPEGStreamTest, AWaitingStreamSendsTheFirstFrameAsSoonAsItIsStored)
{
    ManualPacing pacing;
    HTTPServerConfig config;
    config.monotonicClock = pacing.clock();
    config.pacingTimer = pacing.timers();
    ServedDirectory served({ "late" }, std::move(config));
    auto const& directory = served.directory;
    auto const& server = served.server;
    ASSERT_FALSE(server->start());
    TestClient viewer(server->port());
    ASSERT_TRUE(viewer.send("GET /stream/late.mjpeg HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(viewer.receive(mjpegStreamHead().size()), mjpegStreamHead());
    ASSERT_TRUE(pacing.fireNext()); // the first grid point finds no frame
    auto const polledAt = pacing.now();
    ASSERT_EQ(pacing.nextDeadline(), polledAt + 80'000'000);

    directory->setTexture("late", std::make_shared<CPUTexture const>(CPUTexture::filled(64, 36, 10, 20, 30, 255)));
    PartReader reader;
    ASSERT_TRUE(reader.readUntil(viewer, 1)) << "the first part waited for the poll";
    EXPECT_EQ(pacing.now(), polledAt) << "no timer fired for it";
    auto const next = pacing.nextDeadline();
    ASSERT_TRUE(next);
    EXPECT_LE(*next, polledAt + 33'333'334) << "the poll is gone and the stream is back on its grid";
}

// A viewer that shuts down its sending side after the request (as some clients and scripts do) still reads: the end
// of its bytes is no reason to end the stream.
TEST_F(MJPEGStreamTest, AViewerThatOnlyStopsSendingKeepsItsStream)
{
    TestClient viewer(m_server->port());
    ASSERT_TRUE(viewer.send("GET /stream/bridge-test-pattern.mjpeg HTTP/1.1\r\n\r\n"));
    viewer.finishSending();
    EXPECT_EQ(viewer.receive(mjpegStreamHead().size()), mjpegStreamHead());
    PartReader reader;
    EXPECT_TRUE(reader.readUntil(viewer, 3));
    EXPECT_EQ(m_server->openStreamCount(), 1u);
    EXPECT_EQ(m_manager->activationCount(std::string(kTestSource)), 1);
}

// The advertised URL of a source whose id holds a "%" leads back to that source through both decodings.
TEST_F(MJPEGStreamTest, ASourceIDWithAPercentStreamsAtItsAdvertisedURL)
{
    ServedDirectory served({ "Rate 50%" });
    auto const& manager = served.manager;
    auto const& server = served.server;
    ASSERT_FALSE(server->start());
    std::string url;
    ASSERT_TRUE(eventually([&] {
        for (auto const& source : manager->allSources()) {
            if (source.id == "Rate 50%")
                url = source.streamURL;
        }
        return !url.empty();
    }));
    auto const path = url.substr(url.find("/stream/"));
    TestClient viewer(server->port());
    ASSERT_TRUE(viewer.send("GET " + path + " HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(viewer.receive(mjpegStreamHead().size()), mjpegStreamHead()) << path;
    EXPECT_TRUE(eventually([&] { return manager->activationCount("Rate 50%") == 1; }));
}

// A viewer that reads the head of a stream with nothing to send and closes leaves with an orderly end, which alone
// does not tell it from one that only stopped sending: the stream must still let it go.
TEST_F(MJPEGStreamTest, AViewerWhoLeavesAFramelessStreamIsLetGo)
{
    ServedDirectory served({ "dark" }); // listed, but it never gives a frame
    auto const& directory = served.directory;
    auto const& manager = served.manager;
    auto const& server = served.server;
    ASSERT_FALSE(server->start());
    for (std::string const id : { "dark", "no-such-source" }) {
        SCOPED_TRACE(id);
        TestClient viewer(server->port());
        ASSERT_TRUE(viewer.send("GET /stream/" + id + ".mjpeg HTTP/1.1\r\n\r\n"));
        ASSERT_EQ(viewer.receive(mjpegStreamHead().size()), mjpegStreamHead());
        ASSERT_EQ(manager->activationCount(id), 1);
        viewer.close();
        EXPECT_TRUE(eventually([&] { return server->openStreamCount() == 0; }));
        EXPECT_EQ(manager->activationCount(id), 0);
        EXPECT_TRUE(eventually([&] { return closeWaitSocketsOnPort(server->port()) == 0; }));
    }
    EXPECT_TRUE(eventually([&] { return directory->connectedClients().empty(); })) << "capture kept for nobody";
}

// One that only stops sending is still there: the probe it gets is preamble text, and the parts follow it.
TEST_F(MJPEGStreamTest, AHalfClosedViewerOfAFramelessStreamGetsItsPartsLater)
{
    ServedDirectory served({ "late" });
    auto const& directory = served.directory;
    auto const& manager = served.manager;
    auto const& server = served.server;
    ASSERT_FALSE(server->start());
    TestClient viewer(server->port());
    ASSERT_TRUE(viewer.send("GET /stream/late.mjpeg HTTP/1.1\r\n\r\n"));
    viewer.finishSending();
    ASSERT_EQ(viewer.receive(mjpegStreamHead().size() + 2), std::string(mjpegStreamHead()) + "\r\n");

    directory->setTexture("late", std::make_shared<CPUTexture const>(CPUTexture::filled(64, 36, 10, 20, 30, 255)));
    PartReader reader;
    EXPECT_TRUE(reader.readUntil(viewer, 3));
    EXPECT_EQ(server->openStreamCount(), 1u);
    EXPECT_EQ(manager->activationCount("late"), 1);
}
