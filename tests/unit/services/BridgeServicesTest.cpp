/*
 * Runs the complete set of services on real loopback sockets, with a fake Syphon directory and a
 * UDP receiver in place of the media server. Each test calls apply() with settings, then compares
 * the returned report with what can be observed from outside: HTTP answers, feedback snapshots and
 * the datagrams that arrive. The server and the feedback listener can be used only after an
 * apply() that started them. Later tests apply again on top of running services, to see what is
 * replaced, kept or rolled back.
 */
#include "services/BridgeServices.h"

#include "Eventually.h"
#include "FakeSyphonRuntime.h"
#include "HeldPort.h"
#include "OSCTestSupport.h"
#include "TestClient.h"
#include "UDPSockets.h"
#include "osc/OSCMessageParser.h"
#include "osc/OSCPacket.h"
#include "osc/OrvandoOSCFeedbackListener.h"
#include "video/SourceManager.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace bridge;
using bridge::testing::eventually;
using bridge::testing::UDPReceiver;
using bridge::testing::UDPSender;

namespace {

// Comparing the result with a list of one address also shows that the datagram held exactly one
// message.
std::vector<std::string> addressesOf(std::vector<std::uint8_t> const& datagram)
{
    std::vector<std::string> addresses;
    for (auto const& message : parseMessages(datagram))
        addresses.push_back(message.address);
    return addresses;
}

class BridgeServicesTest : public ::testing::Test {
protected:
    // Port 0 lets the system choose free ports, so tests do not collide with each other or with a
    // running bridge. The control port is that of the receiver, which therefore sees what the
    // services send to the media server.
    BridgeServicesTest()
    {
        ServiceEnvironment environment;
        // The factory captures the fixture and counts its calls, so a test can tell a new source
        // manager from one that was kept.
        environment.makeSourceManager = [this](std::uint16_t port, std::string host) {
            ++m_managersMade;
            return SourceManager::create(port, std::move(host), m_directory->makeRuntime(false, ""));
        };
        m_services = std::make_unique<BridgeServices>(std::move(environment));
        m_settings.studioPort = 0;
        m_settings.oscControlPort = m_mediaServer.port();
        m_settings.oscFeedbackPort = 0;
    }

    // Asks the listener and not the settings, because the settings passed in hold only the 0 that
    // was asked for. Needs an apply() that created a listener.
    std::uint16_t feedbackPort() const { return m_services->feedbackListener()->boundPort(); }

    // Sends a bare request to the running server and returns the body without the headers; the
    // empty line at the end completes the request.
    std::string get(std::string_view path) const
    {
        return bridge::testing::body(
            bridge::testing::exchange(m_services->server()->port(), "GET " + std::string(path) + " HTTP/1.1\r\n\r\n"));
    }

    // Members are destroyed in reverse order, so the directory and the sockets, declared before
    // the services, outlive them.
    std::shared_ptr<FakeSyphonDirectory> m_directory = FakeSyphonDirectory::create();
    UDPReceiver m_mediaServer;
    UDPSender m_sender;
    ServiceSettings m_settings;
    std::unique_ptr<BridgeServices> m_services;
    int m_managersMade = 0;
};

} // namespace

TEST_F(BridgeServicesTest, StartsEveryServiceAndPingsTheMediaServerOnce)
{
    EXPECT_EQ(m_services->feedback(), FeedbackSnapshot {}) << "nothing runs before the first start";
    auto const report = m_services->apply(m_settings);
    EXPECT_TRUE(report.serving);
    EXPECT_FALSE(report.studioError);
    EXPECT_NE(report.studioPort, 0) << "the port the system chose is the port in force";
    EXPECT_EQ(report.studioPort, m_services->server()->port());
    EXPECT_EQ(m_services->settings().studioPort, report.studioPort);
    EXPECT_EQ(m_services->sources().at(0).streamURL,
        "http://127.0.0.1:" + std::to_string(report.studioPort) + "/stream/bridge-test-pattern.mjpeg")
        << "the stream URLs carry the port bound, not the 0 asked for";
    EXPECT_TRUE(report.feedbackListening);
    EXPECT_EQ(addressesOf(m_mediaServer.receive()), std::vector<std::string> { "/ping" });

    // The datagram is handled some time after send returns, so the snapshot is polled before its
    // name is read.
    ASSERT_TRUE(m_sender.send(feedbackPort(), "/orvando/board/launchedcolumn 2 Verse"));
    ASSERT_TRUE(eventually([&] { return m_services->feedback().column.has_value(); }));
    EXPECT_EQ(m_services->feedback().column->name, "Verse");
    EXPECT_NE(get("/api/column-feedback").find(R"("currentColumnName":"Verse")"), std::string::npos);
    ASSERT_EQ(m_services->sources().size(), 1u);
    EXPECT_FALSE(m_services->syphonAvailable());
    // The ping was taken out by the receive above, so an empty queue here means that starting sent
    // nothing more.
    EXPECT_FALSE(m_mediaServer.hasPending());
}

TEST_F(BridgeServicesTest, ReportsWhatCouldNotStartWithTheSystemsReason)
{
    ServiceEnvironment environment;
    environment.makeSourceManager = [this](std::uint16_t port, std::string host) {
        return SourceManager::create(port, std::move(host), m_directory->makeRuntime(false, ""));
    };
    // A second set of services occupies the ports that the fixture then asks for. It pings the
    // same media server when it starts, so the receiver is drained before anything is asserted
    // about pings.
    BridgeServices holder(std::move(environment));
    ASSERT_TRUE(holder.apply(m_settings).serving);
    m_mediaServer.drain();

    // This is the first apply() of the fixture's services, so there are no earlier settings to go
    // back to and the Studio stays down.
    auto studioTaken = m_settings;
    studioTaken.studioPort = holder.report().studioPort;
    auto report = m_services->apply(studioTaken);
    EXPECT_FALSE(report.serving);
    EXPECT_EQ(report.studioError.value(), EADDRINUSE);
    EXPECT_EQ(report.studioPort, studioTaken.studioPort);
    EXPECT_FALSE(report.feedbackListening) << "the feedback listener is tried only once the Studio is served";
    EXPECT_FALSE(m_services->feedback().listening);
    EXPECT_FALSE(m_mediaServer.hasPending()) << "no ping";

    // The Studio port is 0 again and can be bound, so only the feedback listener fails. The Studio
    // is served all the same.
    auto feedbackTaken = m_settings;
    feedbackTaken.oscFeedbackPort = holder.feedbackListener()->boundPort();
    report = m_services->apply(feedbackTaken);
    EXPECT_TRUE(report.serving);
    EXPECT_FALSE(report.feedbackListening);
    EXPECT_EQ(report.feedbackError.value(), EADDRINUSE);
    EXPECT_EQ(m_services->report(), report);
    EXPECT_FALSE(m_mediaServer.hasPending()) << "no ping without feedback";
}

// A refused Studio port must not cost the user a working service: the previous settings are served
// again and the request is handed back in the report. The error therefore stays set although
// serving is true.
TEST_F(BridgeServicesTest, AStudioPortThatCannotBeBoundGoesBackToTheSettingsInForce)
{
    ASSERT_TRUE(m_services->apply(m_settings).serving);
    auto const inForce = m_services->settings();
    bridge::testing::HeldPort taken(SOCK_STREAM, false);
    ASSERT_TRUE(taken.listen());
    // A second receiver shows which control port is in use after the refusal; a ping arriving here
    // would mean that part of the refused settings had taken effect.
    UDPReceiver otherMediaServer;
    auto asked = inForce;
    asked.studioPort = taken.port();
    asked.oscControlPort = otherMediaServer.port();
    m_mediaServer.drain();

    auto report = m_services->apply(asked);
    EXPECT_TRUE(report.serving);
    EXPECT_EQ(report.studioError.value(), EADDRINUSE) << "the reason the asked port was refused";
    EXPECT_EQ(report.refused, asked);
    EXPECT_EQ(report.studioPort, inForce.studioPort);
    EXPECT_EQ(m_services->settings(), inForce);
    EXPECT_TRUE(report.feedbackListening);
    EXPECT_EQ(m_services->sources().at(0).streamURL,
        "http://127.0.0.1:" + std::to_string(inForce.studioPort) + "/stream/bridge-test-pattern.mjpeg");
    EXPECT_NE(get("/api/status").find(R"("version")"), std::string::npos);
    EXPECT_EQ(addressesOf(m_mediaServer.receive()), std::vector<std::string> { "/ping" })
        << "the control port in force";
    EXPECT_FALSE(otherMediaServer.hasPending());

    // Another interface is the user's choice: one that cannot be served is not undone.
    auto elsewhere = inForce;
    // This address belongs to a range reserved for documentation, so no interface of the machine
    // is expected to carry it and binding fails.
    elsewhere.interfaceHost = "192.0.2.1";
    elsewhere.studioPort = taken.port();
    report = m_services->apply(elsewhere);
    EXPECT_FALSE(report.serving);
    EXPECT_FALSE(report.refused);
    EXPECT_EQ(m_services->settings().interfaceHost, "192.0.2.1");
}

TEST_F(BridgeServicesTest, ARestartReplacesWhatItMustAndFreesTheOldPortsAtOnce)
{
    ASSERT_TRUE(m_services->apply(m_settings).serving);
    auto const manager = m_services->sourceManager();
    auto const firstServer = m_services->server();
    auto const oldStudioPort = firstServer->port();
    auto const oldFeedbackPort = feedbackPort();
    // Gives the diagnostics a packet to forget, so that the count of 0 after the first restart
    // means something.
    ASSERT_TRUE(m_sender.send(oldFeedbackPort, "/cue/1"));
    ASSERT_TRUE(eventually([&] { return m_services->feedback().diagnostics.packetsReceived == 1; }));

    struct Step {
        char const* name;
        std::string host;
        bool newControlPort;
        bool managerReplaced;
    };
    // The steps build on each other, since each starts from the settings the previous one left.
    // The last one keeps the host and changes only the control port, which is what calls for a new
    // source manager.
    Step const steps[] = {
        { "the same settings again", "127.0.0.1", false, false },
        { "another interface", "127.0.0.2", false, false },
        { "another port", "127.0.0.2", true, true },
    };
    // Keeps the new receiver open until the end of the test, where its ping is read.
    std::vector<std::unique_ptr<UDPReceiver>> mediaServers;
    for (auto const& step : steps) {
        SCOPED_TRACE(step.name);
        auto const server = m_services->server();
        auto const managers = m_managersMade;
        // These settings carry the Studio port that was bound, not 0. Applying them again works
        // only if the old server has let go of that port before the new one binds it.
        auto next = m_services->settings();
        next.interfaceHost = step.host;
        if (step.newControlPort)
            next.oscControlPort = mediaServers.emplace_back(std::make_unique<UDPReceiver>())->port();
        auto const report = m_services->apply(next);
        EXPECT_TRUE(report.serving);
        EXPECT_TRUE(report.feedbackListening);
        EXPECT_NE(m_services->server(), server) << "every restart builds a new server and listener";
        EXPECT_EQ(m_services->feedback().diagnostics.packetsReceived, 0) << "feedback starts empty";
        EXPECT_EQ(m_managersMade - managers, step.managerReplaced ? 1 : 0);
        EXPECT_TRUE(m_services->sources().at(0).streamURL.starts_with("http://" + step.host + ":"))
            << "stream URLs carry the new host";
    }
    EXPECT_NE(m_services->sourceManager(), manager);
    EXPECT_EQ(m_services->sources().at(0).streamURL,
        "http://127.0.0.2:" + std::to_string(m_services->server()->port()) + "/stream/bridge-test-pattern.mjpeg");
    EXPECT_EQ(addressesOf(mediaServers.back()->receive()), std::vector<std::string> { "/ping" })
        << "the new client pings on the new port";

    // The first server's ports are free the moment the restart returns.
    auto const freed = OrvandoOSCFeedbackListener::create(oldFeedbackPort);
    EXPECT_TRUE(freed->start());
    HTTPServerConfig config;
    config.port = oldStudioPort;
    // False means success here, because start() of the server returns an error; start() of the
    // listener above returns true on success.
    EXPECT_FALSE(HTTPServer::create(std::move(config))->start());
}

TEST_F(BridgeServicesTest, FollowsAnotherLayerWithoutARestart)
{
    ASSERT_TRUE(m_services->apply(m_settings).serving);
    auto const server = m_services->server();
    // Removes the ping sent at the start, so that the next datagram received is the time request.
    m_mediaServer.drain();
    // The spaces around the name are trimmed, and the trimmed name must also be the one used in
    // the address of the request.
    m_services->setPlaybackLayerName("  Other ");
    EXPECT_EQ(m_services->feedback().playback.layerName, "Other");
    m_services->requestPlaybackTime();
    EXPECT_EQ(addressesOf(m_mediaServer.receive()), std::vector<std::string> { "/layer:Other/media/time/?" });
    EXPECT_EQ(m_services->server(), server);

    // A restart otherwise begins with empty feedback, so the layer name has to be carried over to
    // the new listener.
    auto next = m_services->settings();
    next.interfaceHost = "127.0.0.2";
    m_services->apply(next);
    EXPECT_EQ(m_services->feedback().playback.layerName, "Other") << "a restart keeps the layer";
}
