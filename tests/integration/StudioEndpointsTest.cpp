/*
 * Drives a running HTTP server through real loopback sockets and checks its replies together with
 * their side effects. For each test the fixture wires the server to a source manager, an OSC
 * client, a feedback listener and a notification hub, with a local UDP receiver in place of the
 * media server. Commands go in as raw HTTP text and come out as OSC packets, notifications or
 * changed JSON documents, while feedback enters as UDP datagrams and is read back over HTTP. The
 * clock and the screen count are fixture values that tests set by hand, so timed and
 * display-dependent answers are exact.
 */
#include "Eventually.h"
#include "FakeSyphonRuntime.h"
#include "OSCTestSupport.h"
#include "TestClient.h"
#include "UDPSockets.h"
#include "http/HTTPServer.h"
#include "osc/OrvandoOSCClient.h"
#include "osc/OrvandoOSCFeedbackListener.h"
#include "support/NotificationHub.h"
#include "video/SourceManager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace bridge;
using namespace bridge::testing;
using namespace std::chrono_literals;

namespace {

// Starting value of the fake clock, in milliseconds. The listener is created while the clock reads
// this, which is why an untouched room light document reports it as its start time.
constexpr double kConstructionMillis = 1'700'000'000'000.0;

// One parsed reply. The status holds the code and reason without the protocol version, such as
// "200 OK".
struct Exchange {
    std::string status;
    std::string contentType;
    std::string body;
};

class StudioEndpointsTest : public ::testing::Test {
protected:
    // The order matters: the listener and hub must exist before they go into the config, which is
    // then moved into the server.
    void SetUp() override
    {
        m_directory = FakeSyphonDirectory::create();
        m_manager = SourceManager::create(4777, "127.0.0.1", m_directory->makeRuntime(false, ""));
        // The listener asks this lambda for the time, so assigning m_nowMillis moves its clock
        // without sleeping.
        m_listener = OrvandoOSCFeedbackListener::create(0, [this] { return m_nowMillis.load(); });
        m_notifications = std::make_shared<NotificationHub>();
        for (auto const name :
            { kShowBridgeWindowNotification, kOpenFullscreenOutputNotification, kCloseFullscreenOutputNotification })
            m_notifications->addObserver(std::string(name), [this, name] { m_posted.push_back(std::string(name)); });
        HTTPServerConfig config;
        // Port 0 lets the system pick a free port. Requests must therefore use m_server->port(),
        // never a fixed number.
        config.port = 0;
        config.bindHost = "127.0.0.1";
        config.sourceManager = m_manager;
        config.oscClient = std::make_shared<OrvandoOSCClient>(m_mediaServer.port());
        config.oscFeedback = m_listener;
        config.notifications = m_notifications;
        // Read through the lambda rather than copied, so a test can plug in or remove a display
        // while the server runs.
        config.screenCount = [this] { return m_screens.load(); };
        m_server = HTTPServer::create(std::move(config));
        // The two start calls report success in opposite ways: the server returns something false
        // when all went well, the listener returns true.
        ASSERT_FALSE(m_server->start());
        ASSERT_TRUE(m_listener->start());
    }

    // Sends one request and splits the reply. An empty origin means that no Origin header is sent
    // at all, which is a different case from a foreign origin. Content-Length is taken from the
    // view's size, so bodies containing NUL bytes travel whole.
    Exchange request(
        std::string_view method, std::string_view path, std::string_view body = {}, std::string_view origin = {})
    {
        std::string text = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n";
        if (!origin.empty())
            text += "Origin: " + std::string(origin) + "\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
        auto const reply = exchange(m_server->port(), text);
        // Skips the nine characters of "HTTP/1.1 ". A reply with a shorter status line makes
        // substr throw, which fails the test. The helper needs its full name because the body
        // parameter hides it.
        return { statusLine(reply).substr(9), headerValue(reply, "Content-Type").value_or(""),
            bridge::testing::body(reply) };
    }

    void sendFeedback(OSCMessage const& message)
    {
        // OSC pads strings with NUL bytes, so the view is given its size explicitly instead of
        // stopping at the first zero.
        auto const datagram = encodeMessage(message);
        sendDatagram(
            m_listener->boundPort(), std::string_view(reinterpret_cast<char const*>(datagram.data()), datagram.size()));
    }

    // Datagrams arrive independently of the sender, so a test must wait here before reading a
    // document that depends on them. The count is the total since the listener started, not the
    // number of new packets.
    void waitForPackets(std::int64_t count)
    {
        eventually([&] { return m_listener->snapshot().diagnostics.packetsReceived >= count; });
    }

    // Atomic because the callbacks read it away from the test thread. It and m_screens are
    // declared ahead of the listener and server, so they are destroyed after them and the lambdas
    // never read a dead member.
    std::atomic<double> m_nowMillis { kConstructionMillis };
    std::atomic<int> m_screens { 1 };
    // Stands in for the media server: receives what the bridge sends to the control port.
    UDPReceiver m_mediaServer;
    std::shared_ptr<FakeSyphonDirectory> m_directory;
    std::shared_ptr<SourceManager> m_manager;
    std::shared_ptr<OrvandoOSCFeedbackListener> m_listener;
    std::shared_ptr<NotificationHub> m_notifications;
    std::vector<std::string> m_posted;
    // Declared last and so released first, while everything its callbacks refer to is still alive.
    std::shared_ptr<HTTPServer> m_server;
};

} // namespace

TEST_F(StudioEndpointsTest, StoresAndReturnsTheStudioState)
{
    std::string_view const json = "application/json; charset=utf-8";
    std::string_view const text = "text/plain; charset=utf-8";
    std::string const scene = R"({"revision":7,"objects":[]})";
    // The explicit length keeps the bytes after the NUL: 14 of JSON, the NUL and 9 of trailing
    // text make 24. A parser that stopped at the NUL would wrongly accept this as a valid scene.
    std::string const sceneWithNUL("{\"revision\":9}\0 not JSON", 24);
    std::string const cameraWithNUL("[1]\0 not JSON", 13);
    struct Step {
        std::string_view method;
        std::string_view path;
        // Owns its text because one step builds its body from a temporary string, which a view
        // would outlive.
        std::string body;
        std::string_view status;
        std::string_view contentType;
        std::string expectedBody;
    };
    // The steps share one server and build on each other, so their order is part of the test.
    // Rejected posts leave the stored document as it was. Documents come back exactly as posted,
    // including spacing and numbers too large for a double, such as 1e400. A revision is reported
    // only if it is a number that fits an unsigned 64-bit integer: 12.9 becomes 12, while "7", -3
    // and 1e30 give 204. A scene must be an object, but a camera may also be an array, and camera
    // 1 is the same slot as the path without a number.
    Step const steps[] = {
        { "GET", "/api/scene", "", "204 No Content", json, "" },
        { "GET", "/api/scene-revision", "", "204 No Content", json, "" },
        { "POST", "/api/scene", scene, "200 OK", text, "Scene updated" },
        { "GET", "/api/scene", "", "200 OK", json, scene },
        { "GET", "/api/scene-revision", "", "200 OK", json, R"({"revision":7})" },
        { "POST", "/api/scene", "[1,2]", "400 Bad Request", text, "Invalid scene" },
        { "POST", "/api/scene", "42", "400 Bad Request", text, "Invalid scene" },
        { "POST", "/api/scene", "", "400 Bad Request", text, "Invalid scene" },
        { "POST", "/api/scene", "{not json", "400 Bad Request", text, "Invalid scene" },
        { "GET", "/api/scene", "", "200 OK", json, scene },
        { "POST", "/api/scene", R"({"revision":"7"})", "200 OK", text, "Scene updated" },
        { "GET", "/api/scene-revision", "", "204 No Content", json, "" },
        { "POST", "/api/scene", R"({"revision":12.9})", "200 OK", text, "Scene updated" },
        { "GET", "/api/scene-revision", "", "200 OK", json, R"({"revision":12})" },
        { "POST", "/api/scene", R"({"revision":-3})", "200 OK", text, "Scene updated" },
        { "GET", "/api/scene-revision", "", "204 No Content", json, "" },
        { "POST", "/api/scene", R"({"revision":18446744073709551615})", "200 OK", text, "Scene updated" },
        { "GET", "/api/scene-revision", "", "200 OK", json, R"({"revision":18446744073709551615})" },
        { "POST", "/api/scene", R"({"revision":1e30})", "200 OK", text, "Scene updated" },
        { "GET", "/api/scene-revision", "", "204 No Content", json, "" },
        { "POST", "/api/scene", R"({"revision":7})", "200 OK", text, "Scene updated" },
        { "POST", "/api/scene", R"({"revision":1e400,"objects":[]})", "200 OK", text, "Scene updated" },
        { "GET", "/api/scene", "", "200 OK", json, R"({"revision":1e400,"objects":[]})" },
        { "GET", "/api/scene-revision", "", "204 No Content", json, "" },
        { "POST", "/api/scene", sceneWithNUL, "400 Bad Request", text, "Invalid scene" },
        { "GET", "/api/scene", "", "200 OK", json, R"({"revision":1e400,"objects":[]})" },
        { "GET", "/api/scene-revision", "", "204 No Content", json, "" },
        { "GET", "/api/imag-camera", "", "204 No Content", json, "" },
        { "POST", "/api/imag-camera/1", "[0,1,2]", "200 OK", text, "Camera updated" },
        { "GET", "/api/imag-camera", "", "200 OK", json, "[0,1,2]" },
        { "GET", "/api/imag-camera/2", "", "204 No Content", json, "" },
        { "POST", "/api/imag-camera/2", R"({"fov":40})", "200 OK", text, "Camera updated" },
        { "GET", "/api/imag-camera/2", "", "200 OK", json, R"({"fov":40})" },
        { "POST", "/api/imag-camera/2", "\"text\"", "400 Bad Request", text, "Invalid camera" },
        { "POST", "/api/imag-camera/2", cameraWithNUL, "400 Bad Request", text, "Invalid camera" },
        { "GET", "/api/imag-camera/2", "", "200 OK", json, R"({"fov":40})" },
        { "POST", "/api/viewport-camera", R"({ "x" : 1 })", "200 OK", text, "Camera updated" },
        { "GET", "/api/viewport-camera", "", "200 OK", json, R"({ "x" : 1 })" },
        { "POST", "/api/viewport-camera", R"({"zoom":-1e400})", "200 OK", text, "Camera updated" },
        { "GET", "/api/viewport-camera", "", "200 OK", json, R"({"zoom":-1e400})" },
        { "POST", "/api/viewport-camera", cameraWithNUL, "400 Bad Request", text, "Invalid camera" },
        { "GET", "/api/viewport-camera", "", "200 OK", json, R"({"zoom":-1e400})" },
        { "POST", "/api/vwx-inspect", std::string(511, 'v'), "400 Bad Request", text,
            "The VWX drawing is empty or incomplete" },
    };
    for (auto const& step : steps) {
        // Cuts the body to 40 characters so that the 511-byte step does not flood a failure
        // message.
        SCOPED_TRACE(std::string(step.method) + " " + std::string(step.path) + " " + step.body.substr(0, 40));
        auto const reply = request(step.method, step.path, step.body);
        EXPECT_EQ(reply.status, step.status);
        EXPECT_EQ(reply.contentType, step.contentType);
        EXPECT_EQ(reply.body, step.expectedBody);
    }
}

// The body is 3,000,024 bytes, far more than one socket read is likely to return, so both
// directions must reassemble it from pieces. The repeating alphabet can reveal shifted or swapped
// pieces, which a run of one letter would hide.
TEST_F(StudioEndpointsTest, HugeSceneComesBackByteForByte)
{
    std::string scene = R"({"revision":3,"blob":")";
    for (int i = 0; i < 3'000'000; ++i)
        scene.push_back(static_cast<char>('a' + i % 26));
    scene += "\"}";
    EXPECT_EQ(request("POST", "/api/scene", scene).body, "Scene updated");
    EXPECT_EQ(request("GET", "/api/scene").body, scene);
}

TEST_F(StudioEndpointsTest, CommandsReachTheMediaServerAndTheController)
{
    // Discards whatever is already queued, so that the next receive returns the packet caused by
    // the command.
    m_mediaServer.drain();
    // The origin names a fixed port that has nothing to do with the port the server was given, and
    // it is still accepted.
    auto const next = request("POST", "/api/osc/next-column", "", "http://127.0.0.1:4780");
    EXPECT_EQ(next.status, "200 OK");
    EXPECT_EQ(next.body, "OSC sent to 127.0.0.1:" + std::to_string(m_mediaServer.port()));
    auto sent = parseMessages(m_mediaServer.receive());
    // An assertion that stops the test, since the next lines index the first message.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].address, "/action/launchNextColumn");
    EXPECT_TRUE(sent[0].arguments.empty());
    EXPECT_EQ(request("POST", "/api/osc/previous-column").status, "200 OK");
    sent = parseMessages(m_mediaServer.receive());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].address, "/action/launchPreviousColumn");

    EXPECT_EQ(request("POST", "/api/show-window").body, "Bridge window requested");
    // With one screen there is no external display, so the request is refused and must not post a
    // notification.
    auto const refused = request("POST", "/api/fullscreen-output");
    EXPECT_EQ(refused.status, "409 Conflict");
    EXPECT_EQ(refused.body, "No external display detected");
    EXPECT_EQ(request("GET", "/api/external-display").body, R"({"active":false,"available":false})");
    m_screens = 2;
    EXPECT_EQ(request("POST", "/api/fullscreen-output").body, "Fullscreen output requested");
    EXPECT_EQ(request("GET", "/api/external-display").body, R"({"active":true,"available":true})");
    // Removing the display changes only "available". "active" follows the open and close requests,
    // so it stays true until the close call below.
    m_screens = 1;
    EXPECT_EQ(request("POST", "/api/fullscreen-output").status, "409 Conflict");
    EXPECT_EQ(request("GET", "/api/external-display").body, R"({"active":true,"available":false})");
    EXPECT_EQ(request("POST", "/api/fullscreen-output/close").body, "Fullscreen output closed");
    EXPECT_EQ(request("GET", "/api/external-display").body, R"({"active":false,"available":false})");
    // Exactly three entries, which shows that the two refused fullscreen requests posted nothing.
    // The list is read without waiting, so each notification must have been delivered by the time
    // its reply arrives.
    EXPECT_EQ(m_posted,
        (std::vector<std::string> { "OrvandoRuvozeShowBridgeWindow", "OrvandoRuvozeOpenFullscreenOutput",
            "OrvandoRuvozeCloseFullscreenOutput" }));

    // Starts the fade from 1.0 to 0.25 at a known instant.
    m_nowMillis = kConstructionMillis + 10'000;
    EXPECT_EQ(request("POST", "/api/room-lights/video").body, "Video lighting");
    // 600 of 1200 milliseconds is halfway, so the level is 1.0 - 0.75 * 0.5 = 0.625. The midpoint
    // alone cannot tell a straight fade from a symmetrically eased one.
    m_nowMillis = kConstructionMillis + 10'600;
    EXPECT_EQ(request("GET", "/api/room-lights").body,
        R"({"blackout":false,"durationMillis":1200.0,"fromLevel":1.0,"level":0.625,"revision":1,)"
        R"("startedAtMillis":1700000010000.0,"targetLevel":0.25})");
    EXPECT_EQ(request("POST", "/api/room-lights/up").body, "Lights up");
}

TEST_F(StudioEndpointsTest, ForeignOriginsChangeNothing)
{
    // With a second screen, the fullscreen request would succeed if it were not for its origin, so
    // the refusal cannot come from a lack of displays.
    m_screens = 2;
    std::string_view const paths[] = { "/api/scene", "/api/imag-camera", "/api/imag-camera/2", "/api/viewport-camera",
        "/api/vwx-inspect", "/api/room-lights/up", "/api/room-lights/video", "/api/osc/previous-column",
        "/api/osc/next-column", "/api/show-window", "/api/fullscreen-output", "/api/fullscreen-output/close" };
    m_mediaServer.drain();
    // Browsers send "null" for opaque origins such as sandboxed frames. The last entry has the
    // server's own port but spells the host as localhost, which is refused too.
    std::string const origins[]
        = { "https://evil.example", "null", "http://localhost:" + std::to_string(m_server->port()) };
    for (auto const& origin : origins) {
        for (auto const path : paths) {
            SCOPED_TRACE(std::string(origin) + " " + std::string(path));
            // The body would be valid as a scene or a camera, so a stored document would show up
            // in the reads after the loop.
            auto const reply = request("POST", path, R"({"revision":1})", origin);
            EXPECT_EQ(reply.status, "403 Forbidden");
            EXPECT_EQ(reply.body, "Control origin not allowed");
        }
    }
    EXPECT_EQ(request("GET", "/api/scene").status, "204 No Content");
    EXPECT_EQ(request("GET", "/api/imag-camera").status, "204 No Content");
    EXPECT_EQ(request("GET", "/api/viewport-camera").status, "204 No Content");
    EXPECT_EQ(request("GET", "/api/external-display").body, R"({"active":false,"available":true})");
    EXPECT_EQ(m_listener->snapshot().roomLighting.revision, 0u);
    EXPECT_TRUE(m_posted.empty());
    EXPECT_FALSE(m_mediaServer.hasPending()) << "nothing may reach the media server";
    EXPECT_EQ(
        request("POST", "/api/scene", "{}", "http://127.0.0.1:" + std::to_string(m_server->port())).status, "200 OK");
}

TEST_F(StudioEndpointsTest, FreshDocuments)
{
    // Compared as raw text, so key order and number format, such as 1.0 rather than 1, are part of
    // what is checked.
    EXPECT_EQ(request("GET", "/api/column-feedback").body,
        R"({"oscFeedbackListening":true,"oscFeedbackPacketsReceived":0,"oscStudioCueEvents":[],)"
        R"("oscStudioCueRevision":0,"playbackLayerName":"Playback","playbackPlaying":false})");
    EXPECT_EQ(request("GET", "/api/room-lights").body,
        R"({"blackout":false,"durationMillis":0.0,"fromLevel":1.0,"level":1.0,"revision":0,)"
        R"("startedAtMillis":1700000000000.0,"targetLevel":1.0})");
    // Sent as POST, yet it returns the same kind of document that another test fetches with GET.
    auto const status = nlohmann::json::parse(request("POST", "/api/status").body);
    EXPECT_EQ(status["name"], "Orvando Derera Bridge");
    EXPECT_EQ(status["version"], "1.0.0");
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["syphonAvailable"], false);
    EXPECT_EQ(status["frameworkPath"], "");
    EXPECT_EQ(status["oscPort"], m_mediaServer.port());
    // This is the port the listener was created with, not the one it was bound to. Senders must
    // ask boundPort() instead.
    EXPECT_EQ(status["oscFeedbackPort"], 0);
    EXPECT_EQ(status["sourceCount"], 1);
    ASSERT_EQ(status["sources"].size(), 1u);
    EXPECT_EQ(status["sources"][0]["id"], "bridge-test-pattern");
    EXPECT_EQ(status["sources"][0]["kind"], "test");
    // The port comes from the source manager's own setting, 4777, and not from the HTTP server's
    // port.
    EXPECT_EQ(status["sources"][0]["streamURL"], "http://127.0.0.1:4777/stream/bridge-test-pattern.mjpeg");
    // Values that are not known yet must be left out entirely. A key present with null would fail
    // here, because contains() is true for it.
    for (auto const* absent : { "currentColumnIndex", "currentColumnName", "nextColumnName", "oscFeedbackLastAddress",
             "oscStudioCueAddress", "playbackMediaName", "playbackElapsedSeconds", "playbackDurationSeconds",
             "playbackRemainingSeconds", "playbackUpdatedAtMillis" })
        EXPECT_FALSE(status.contains(absent)) << absent;
}

TEST_F(StudioEndpointsTest, DocumentsFollowTheFeedback)
{
    m_nowMillis = kConstructionMillis + 5'000;
    sendFeedback({ "/orvando/board/launchedcolumn",
        { std::int32_t { 4 }, std::string("Board"), std::string("Intro"), std::string("Verse") } });
    // Elapsed time beyond the duration is deliberate: 60 - 70 would be -10, and the document must
    // report 0 remaining while leaving the elapsed 70 uncapped.
    sendFeedback({ "/orvando/layer:Playback/media/time", { 70.0f, 60.0f } });
    sendFeedback({ "/studio/cue/go", {} });
    // All three datagrams must be in before the document is fetched, or the checks would race with
    // delivery.
    waitForPackets(3);
    auto const document = nlohmann::json::parse(request("GET", "/api/column-feedback").body);
    EXPECT_EQ(document["currentColumnIndex"], 4);
    EXPECT_EQ(document["currentColumnName"], "Intro");
    EXPECT_EQ(document["nextColumnName"], "Verse");
    EXPECT_EQ(document["oscFeedbackPacketsReceived"], 3);
    EXPECT_EQ(document["oscFeedbackLastAddress"], "/studio/cue/go");
    EXPECT_EQ(document["playbackElapsedSeconds"], 70.0);
    EXPECT_EQ(document["playbackDurationSeconds"], 60.0);
    EXPECT_EQ(document["playbackRemainingSeconds"], 0.0);
    // The timestamp is the fake clock's reading on arrival, which is why the clock was moved
    // before sending.
    EXPECT_EQ(document["playbackUpdatedAtMillis"], kConstructionMillis + 5'000);
    EXPECT_EQ(document["oscStudioCueAddress"], "/studio/cue/go");
    // The parsed message count belongs to the status document only, as the next request shows.
    EXPECT_FALSE(document.contains("oscFeedbackMessagesParsed"));
    auto const status = nlohmann::json::parse(request("GET", "/api/status").body);
    EXPECT_EQ(status["oscFeedbackMessagesParsed"], 3);
    EXPECT_EQ(status["currentColumnName"], "Intro");

    // The name is trimmed to "Other", and switching layers drops the playback times gathered for
    // the previous one.
    m_listener->setPlaybackLayerName("  Other ");
    auto const cleared = nlohmann::json::parse(request("GET", "/api/column-feedback").body);
    EXPECT_EQ(cleared["playbackLayerName"], "Other");
    EXPECT_FALSE(cleared.contains("playbackUpdatedAtMillis"));
    EXPECT_FALSE(cleared.contains("playbackElapsedSeconds"));
}

TEST_F(StudioEndpointsTest, StartingARunningServerAgainDoesNothing)
{
    auto const port = m_server->port();
    // A second start must report success and keep the port, so clients already using it are not
    // cut off.
    EXPECT_FALSE(m_server->start());
    EXPECT_EQ(m_server->port(), port);
    EXPECT_EQ(request("POST", "/api/osc/next-column").status, "200 OK");
    // The receiver is not drained first. If starting the server had sent a packet, it would be
    // read here in place of the command.
    auto const next = parseMessages(m_mediaServer.receive());
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].address, "/action/launchNextColumn") << "the server itself sends nothing else";
}

TEST_F(StudioEndpointsTest, StopFreesTheStudioPortAtOnceAndLeavesTheListenerToItsOwner)
{
    auto const port = m_server->port();
    m_server->stop();
    // The listener was passed in, so stopping the server must not stop it.
    EXPECT_TRUE(m_listener->snapshot().listening);

    HTTPServerConfig config;
    config.port = port;
    config.oscFeedback = m_listener;
    auto replacement = HTTPServer::create(std::move(config));
    // Binds the same port straight after stop(), which works only if the port has been released by
    // the time stop() returns.
    ASSERT_FALSE(replacement->start());
    // The replacement was given little more than a port and the listener, and it must still answer
    // the status request.
    EXPECT_EQ(statusLine(exchange(port, "GET /api/status HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
    replacement->stop();
}
