#include "Eventually.h"
#include "FakeSyphonRuntime.h"
#include "TestClient.h"
#include "http/HTTPServer.h"
#include "video/SourceManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace bridge;
using namespace bridge::testing;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTestSource = "bridge-test-pattern";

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

TEST_F(MJPEGStreamTest, FrameIntervals)
{
    struct Case {
        std::optional<std::int64_t> fps;
        std::int64_t interval;
    };
    Case const cases[] = {
        { std::nullopt, 33'333'333 },
        { 0, 100'000'000 },
        { -5, 100'000'000 },
        { 5, 100'000'000 },
        { 10, 100'000'000 },
        { 25, 40'000'000 },
        { 30, 33'333'333 },
        { 60, 16'666'667 },
        { 120, 16'666'667 },
        { INT64_MAX, 16'666'667 },
        { INT64_MIN, 100'000'000 },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.fps.value_or(-999));
        EXPECT_EQ(HTTPServer::streamFrameIntervalNanoseconds(row.fps), row.interval);
    }
}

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
        int expectedPerSecond;
    };
    Case const cases[] = { { "?fps=5", 10 }, { "", 30 }, { "?fps=abc", 30 }, { "?fps=120", 60 } };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.query);
        TestClient viewer(m_server->port());
        ASSERT_TRUE(
            viewer.send("GET /stream/bridge-test-pattern.mjpeg" + std::string(row.query) + " HTTP/1.1\r\n\r\n"));
        // The first part waits for the source's first frame; count over two seconds after that.
        auto const parts = countParts(viewer, 2000ms);
        EXPECT_GE(parts, row.expectedPerSecond * 2 * 8 / 10);
        EXPECT_LE(parts, row.expectedPerSecond * 2 + 2);
    }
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
