#include "BridgeController.h"

#include "ControllerTestSupport.h"
#include "FullscreenOutputWindow.h"
#include "StudioBrowser.h"
#include "TestClient.h"
#include "UDPSockets.h"
#include "http/HTTPServer.h"
#include "osc/OrvandoOSCFeedbackListener.h"
#include "video/SourceManager.h"
#include "vwx/VectorworksViewerAvailability.h"

#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/socket.h>
#include <unistd.h>

using namespace bridge;
using bridge::testing::eventually;
using bridge::testing::HeldPort;
using bridge::testing::UDPReceiver;

namespace {

std::string fileText(QString const& path)
{
    // A file that cannot be opened reads as empty text, so a settings file that does not exist yet
    // is no error here.
    std::ifstream file(path.toStdString());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// One headless application for the whole binary; each test gets a settings folder of its own.
class BridgeControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static because QGuiApplication keeps referring to argc and argv for as long as it lives,
        // which here is until the process ends.
        static int argc = 1;
        static char name[] = "controller_tests";
        static char* argv[] = { name, nullptr };
        // A QSettings made without arguments derives its file from these two names, so the tests'
        // own QSettings() calls open the same settings as other code that relies on the defaults.
        QCoreApplication::setOrganizationName(QStringLiteral("Ruvoze"));
        QCoreApplication::setApplicationName(QStringLiteral("OrvandoRuvozeBridge"));
        if (!QCoreApplication::instance()) {
            // Qt picks its platform plugin while the application object is constructed, so the
            // variable has to be set first. Without it the tests would need a display.
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            new QGuiApplication(argc, argv);
        }
    }

    void SetUp() override
    {
        // setPath affects only QSettings objects made afterwards, so it comes before anything
        // reads or writes a setting. The folder is temporary, which keeps tests from seeing each
        // other's values or the user's own.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
        m_desktop->dataFolder = m_data.path();
        m_settings.services.studioPort = m_studio.port();
        m_settings.services.oscControlPort = m_mediaServer.port();
        // With 0 the system picks a free feedback port. Tests then learn the real number from the
        // listener through feedbackPort().
        m_settings.services.oscFeedbackPort = 0;
        m_services.desktop = m_desktop;
        m_services.workspace = std::make_shared<bridge::testing::FixedWorkspace>();
        // Runs whenever the controller builds a server, at the start and again on restarts. Both
        // notes are taken before `config` is moved into the server; after the move its listener
        // pointer could no longer be read from it. The lambda refers to the fixture, so a
        // controller must not outlive the test that made it.
        m_services.makeServer = [this](HTTPServerConfig config) {
            m_feedbackListeners.push_back(config.oscFeedback);
            m_settingsFileAtServerCreation.push_back(fileText(QSettings().fileName()));
            return HTTPServer::create(std::move(config));
        };
    }

    std::unique_ptr<BridgeController> makeController()
    {
        return std::make_unique<BridgeController>(m_settings, m_services);
    }

    // Asks the newest listener, so after a restart it returns the new port. A controller has to
    // exist first, since the list is empty until a server has been built.
    std::uint16_t feedbackPort() const { return m_feedbackListeners.back()->boundPort(); }

    static void deliverPostedEvents() { QCoreApplication::processEvents(); }

    QTemporaryDir m_config;
    QTemporaryDir m_data;
    // Handed over: the server can listen on it while it is held, and nothing else can take it in between.
    HeldPort m_studio { SOCK_STREAM, true };
    UDPReceiver m_mediaServer;
    // One socket, so datagrams reach the feedback listener in the order they were sent.
    bridge::testing::UDPSender m_sender;
    BridgeSettings m_settings;
    ControllerServices m_services;
    std::shared_ptr<bridge::testing::RecordingDesktop> m_desktop
        = std::make_shared<bridge::testing::RecordingDesktop>();
    // One entry for each server built, newest last. The shared pointers keep replaced listeners
    // alive after the controller has let go of them.
    std::vector<std::shared_ptr<OrvandoOSCFeedbackListener>> m_feedbackListeners;
    std::vector<std::string> m_settingsFileAtServerCreation;
};

} // namespace

TEST_F(BridgeControllerTest, StartsEveryServiceFromTheSettingsItIsGiven)
{
    // Replaces the fixture's held port, so this test covers a Studio port chosen by the system.
    // The number is then read back from the server and compared with everything the controller
    // shows.
    m_settings.services.studioPort = 0;
    auto const controller = makeController();
    EXPECT_TRUE(controller->running());
    EXPECT_EQ(controller->statusText(), QStringLiteral("Offline Studio ready on Localhost"));
    auto const port = controller->server()->port();
    EXPECT_EQ(controller->studioPort(), port) << "port 0 lets the system choose, and the chosen port is in force";
    EXPECT_EQ(controller->studioPortText(), QString::number(port));
    EXPECT_EQ(controller->playbackLayerName(), QStringLiteral("Playback"));
    EXPECT_EQ(controller->selectedInterfaceID(), QStringLiteral("localhost"));
    EXPECT_EQ(controller->address(), QStringLiteral("http://127.0.0.1:%1").arg(port));
    EXPECT_TRUE(controller->oscFeedbackListening());
    EXPECT_TRUE(controller->syphonAvailable()) << "GStreamer serves as the frame-sharing runtime";
    ASSERT_EQ(controller->sources().size(), 1u);
    EXPECT_EQ(controller->currentColumnText(), QStringLiteral("Waiting for Orvando feedback"));
    EXPECT_EQ(controller->feedbackActivityText(), QStringLiteral("No feedback packets received"));
    auto const reply = bridge::testing::exchange(port, "GET /studio HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bridge::testing::body(reply), "Offline Studio is not installed") << "no resource folder, no web root";
}

TEST_F(BridgeControllerTest, ReportsAndLogsPortsItCannotUse)
{
    // Not shareable and already listening, so the server's bind to the same port must fail.
    HeldPort studio(SOCK_STREAM, false);
    ASSERT_TRUE(studio.listen());
    // For UDP, being bound is enough to block the listener; there is no listening state.
    HeldPort feedback(SOCK_DGRAM, false);
    m_settings.services.studioPort = studio.port();
    m_settings.services.oscFeedbackPort = feedback.port();
    ::testing::internal::CaptureStderr();
    auto controller = makeController();
    auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(controller->running());
    EXPECT_EQ(controller->statusText(), QStringLiteral("Could not use Localhost \u2014 127.0.0.1"));
    // Both ports are taken in this first half, yet the text names only the Studio port. The
    // feedback problem gets its own text further down, where the Studio port is free.
    EXPECT_EQ(
        controller->serviceProblemText(), QStringLiteral("Studio port %1: Address already in use").arg(studio.port()))
        << "the window says why";
    EXPECT_NE(log.find("127.0.0.1:" + std::to_string(studio.port()) + ": Address already in use"), std::string::npos)
        << log;
    // The log also names the settings key that holds the port, and so tells the reader which
    // stored value to change.
    EXPECT_NE(log.find("OrvandoRuvozeStudioPort"), std::string::npos) << log;

    // Destroys the first controller before the second is built. With the assignment below alone,
    // the new controller would be constructed while the old one still existed.
    controller.reset();
    HeldPort freeStudio(SOCK_STREAM, true);
    m_settings.services.studioPort = freeStudio.port();
    ::testing::internal::CaptureStderr();
    controller = makeController();
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(controller->running());
    // A taken feedback port does not stop the Studio: the bridge counts as running and the status
    // text is the usual one. Only the problem text and the log tell of it.
    EXPECT_FALSE(controller->oscFeedbackListening());
    EXPECT_EQ(controller->statusText(), QStringLiteral("Offline Studio ready on Localhost")) << "the window's text";
    EXPECT_EQ(controller->serviceProblemText(),
        QStringLiteral("OSC feedback port %1: Address already in use").arg(feedback.port()));
    EXPECT_NE(log.find("OSC feedback on 127.0.0.1:" + std::to_string(feedback.port()) + ": Address already in use"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("OrvandoRuvozeOSCFeedbackPort"), std::string::npos) << log;
}

TEST_F(BridgeControllerTest, LogsAMissingStudioFolderWithThePathSearched)
{
    // The folder exists but holds no StudioWeb, so the log must give the full path that was looked
    // for.
    m_services.resourceFolder = std::filesystem::path(m_data.path().toStdString());
    ::testing::internal::CaptureStderr();
    auto const controller = makeController();
    auto const log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(m_data.path().toStdString() + "/StudioWeb is missing"), std::string::npos) << log;
}

TEST_F(BridgeControllerTest, RefreshShowsFeedbackAndNeverGoesBack)
{
    auto const controller = makeController();
    // Four zero bytes hold no address, so each packet is counted but not parsed. The explicit
    // length is needed because a view made from the bare literal would end at its first zero and
    // be empty.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(m_sender.send(feedbackPort(), std::string_view("\0\0\0\0", 4)));
    // The window's texts change only in refresh(), while packets arrive on their own time. Each
    // round therefore refreshes first and then tests the condition.
    auto const refreshedUntil = [&](auto condition) {
        return eventually([&] {
            controller->refresh();
            return condition();
        });
    };
    EXPECT_TRUE(refreshedUntil([&] { return controller->feedbackActivityText().startsWith(QLatin1Char('3')); }));
    EXPECT_EQ(controller->feedbackActivityText(), QStringLiteral("3 packet(s) \u00B7 unparsed OSC"));
    EXPECT_EQ(controller->currentColumnText(), QStringLiteral("Waiting for Orvando feedback"));

    // Plain text with a column number and then a name. It is the fourth packet after the three
    // above, which is why the activity text below begins with 4.
    ASSERT_TRUE(m_sender.send(feedbackPort(), "/orvando/board/launchedcolumn 4 Intro"));
    EXPECT_TRUE(refreshedUntil([&] { return controller->currentColumnText() == QStringLiteral("Intro"); }));
    EXPECT_EQ(controller->nextColumnText(), QStringLiteral("Waiting for next column name"));
    EXPECT_EQ(controller->feedbackActivityText(), QStringLiteral("4 packet(s) \u00B7 /orvando/board/launchedcolumn"));

    // A launch without a name must not leave "Intro" standing, nor go back to the text for no
    // feedback at all.
    ASSERT_TRUE(m_sender.send(feedbackPort(), "/orvando/board/launchedcolumn 5"));
    EXPECT_TRUE(refreshedUntil([&] { return controller->currentColumnText() == QStringLiteral("Unnamed column"); }));
}

TEST_F(BridgeControllerTest, RefusedPortTextsChangeNothingElse)
{
    // Uses a definite feedback port instead of 0, so that the text of the port in force can be
    // typed back in the last case. The port is held until just before the controller binds it,
    // which keeps other programs off it in the meantime.
    HeldPort feedbackInForce(SOCK_DGRAM, false);
    m_settings.services.oscFeedbackPort = feedbackInForce.port();
    feedbackInForce.release();
    auto const controller = makeController();
    ASSERT_TRUE(controller->oscFeedbackListening()) << "every port in force is bound";
    auto const server = controller->server();
    auto const studio = QString::number(controller->studioPort());
    auto const control = QString::number(controller->oscControlPort());
    auto const feedback = QString::number(controller->oscFeedbackPort());
    // The three typed texts, the status expected after applying them, and whether the fields
    // return to the ports in force or keep what was typed.
    struct Case {
        char const* name;
        QString studio, control, feedback;
        QString status;
        bool textsReset;
    };
    // 1023 lies just below the allowed range, and one bad text puts all three fields back. Equal
    // ports are refused even where one is TCP and the other UDP, which could share a number, but
    // the typed texts stay. In the last case a space, a plus sign and a leading zero still give
    // the same numbers: with 40001 in force, "040001" counts as no change.
    Case const cases[] = {
        { "one invalid resets all three", QStringLiteral("5001"), QStringLiteral("1023"), QStringLiteral("5003"),
            QStringLiteral("Ports must be whole numbers from 1024 to 65535"), true },
        { "empty", QString(), control, feedback, QStringLiteral("Ports must be whole numbers from 1024 to 65535"),
            true },
        { "control equals studio across protocols", QStringLiteral("5001"), QStringLiteral("5001"),
            QStringLiteral("5003"), QStringLiteral("Studio, OSC control and OSC feedback ports must be different"),
            false },
        { "control equals feedback", QStringLiteral("5001"), QStringLiteral("5002"), QStringLiteral("5002"),
            QStringLiteral("Studio, OSC control and OSC feedback ports must be different"), false },
        { "the ports in force, typed otherwise", QStringLiteral(" ") + studio + QStringLiteral("\n"),
            QStringLiteral("+") + control, QStringLiteral("0") + feedback,
            QStringLiteral("Network ports are already active"), false },
    };
    // All cases run on one controller. This works because no refusal may change the ports in
    // force, and the checks at the end of each round confirm that before the next one types its
    // texts.
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        controller->setStudioPortText(row.studio);
        controller->setOscControlPortText(row.control);
        controller->setOscFeedbackPortText(row.feedback);
        controller->applyNetworkPorts();
        EXPECT_EQ(controller->statusText(), row.status);
        EXPECT_EQ(controller->studioPortText(), row.textsReset ? studio : row.studio);
        EXPECT_EQ(controller->oscControlPortText(), row.textsReset ? control : row.control);
        EXPECT_EQ(controller->oscFeedbackPortText(), row.textsReset ? feedback : row.feedback);
        EXPECT_EQ(controller->server(), server) << "nothing restarted";
        EXPECT_EQ(QString::number(controller->studioPort()), studio);
    }
}

TEST_F(BridgeControllerTest, NewPortsRestartEveryServiceInOrder)
{
    auto const controller = makeController();
    auto const oldStudioPort = controller->server()->port();
    auto const oldFeedbackPort = feedbackPort();
    // Kept to show that a port change makes a new source manager; a change of interface, tested
    // further down, keeps the old one.
    auto const oldManager = controller->sourceManager();
    ASSERT_TRUE(m_sender.send(oldFeedbackPort, "/orvando/board/launchedcolumn 2 Verse"));
    ASSERT_TRUE(eventually([&] {
        controller->refresh();
        return controller->currentColumnText() == QStringLiteral("Verse");
    }));
    // Leaves a client reading an endless stream, so the restart has to end a live connection and
    // not just an idle listener.
    bridge::testing::TestClient stream(oldStudioPort);
    ASSERT_TRUE(stream.send("GET /stream/bridge-test-pattern.mjpeg HTTP/1.1\r\n\r\n"));
    // The first bytes prove that the stream is running before the ports change.
    ASSERT_FALSE(stream.receiveSome().empty());

    HeldPort newStudio(SOCK_STREAM, true);
    HeldPort newFeedback(SOCK_DGRAM, false);
    auto const newFeedbackPort = newFeedback.port();
    UDPReceiver newMediaServer;
    controller->setStudioPortText(QString::number(newStudio.port()));
    controller->setOscControlPortText(QString::number(newMediaServer.port()));
    controller->setOscFeedbackPortText(QString::number(newFeedbackPort));
    // Released only now, right before the restart binds it, because the feedback listener cannot
    // share a held UDP port. The Studio port above stays held, as the server can take that one
    // over.
    newFeedback.release();
    controller->applyNetworkPorts();

    EXPECT_TRUE(controller->running());
    EXPECT_EQ(controller->statusText(), QStringLiteral("Offline Studio ready on Localhost"));
    EXPECT_EQ(controller->studioPort(), newStudio.port());
    EXPECT_EQ(controller->oscControlPort(), newMediaServer.port());
    EXPECT_EQ(controller->oscFeedbackPort(), newFeedbackPort);
    EXPECT_EQ(controller->address(), QStringLiteral("http://127.0.0.1:%1").arg(newStudio.port()));
    EXPECT_NE(controller->sourceManager(), oldManager) << "a port change replaces the source manager";

    // The old server's stream ended and its ports are free at once.
    while (!stream.receiveSome().empty()) { }
    // Shareable, so connections of the old server that linger in TIME_WAIT do not get in the way.
    // A listener still open on the port would make the bind fail, and that is what is tested.
    HeldPort oldStudio(SOCK_STREAM, true, oldStudioPort);
    EXPECT_TRUE(oldStudio.bound() && oldStudio.listen());
    HeldPort oldFeedback(SOCK_DGRAM, false, oldFeedbackPort);
    EXPECT_TRUE(oldFeedback.bound());

    // The settings file held the new values before the new server was built.
    ASSERT_EQ(m_settingsFileAtServerCreation.size(), 2u);
    // The factory ran twice, once in makeController and once for the new ports. The last entry is
    // therefore the file as it stood just before the second server was built.
    auto const& written = m_settingsFileAtServerCreation.back();
    EXPECT_NE(written.find("OrvandoRuvozeStudioPort=" + std::to_string(newStudio.port())), std::string::npos)
        << written;
    EXPECT_NE(written.find("OrvandoRuvozeOSCControlPort=" + std::to_string(newMediaServer.port())), std::string::npos);
    EXPECT_NE(written.find("OrvandoRuvozeOSCFeedbackPort=" + std::to_string(newFeedbackPort)), std::string::npos);

    // New ports answer; the feedback state starts empty while the window keeps the last column.
    auto const status = bridge::testing::exchange(newStudio.port(), "GET /api/status HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bridge::testing::statusLine(status), "HTTP/1.1 200 OK");
    EXPECT_NE(bridge::testing::body(status).find(
                  "http://127.0.0.1:" + std::to_string(newStudio.port()) + "/stream/bridge-test-pattern.mjpeg"),
        std::string::npos)
        << bridge::testing::body(status);
    EXPECT_EQ(controller->sources().at(0).streamURL,
        "http://127.0.0.1:" + std::to_string(newStudio.port()) + "/stream/bridge-test-pattern.mjpeg");
    // The new listener has heard nothing yet, so its own state is empty. The window still shows
    // "Verse" until the new listener reports a column, here "Chorus".
    EXPECT_FALSE(m_feedbackListeners.back()->snapshot().column);
    EXPECT_EQ(m_feedbackListeners.back()->snapshot().diagnostics.packetsReceived, 0u);
    EXPECT_EQ(controller->currentColumnText(), QStringLiteral("Verse"));
    EXPECT_TRUE(controller->oscFeedbackListening());
    ASSERT_TRUE(m_sender.send(newFeedbackPort, "/orvando/board/launchedcolumn 3 Chorus"));
    EXPECT_TRUE(eventually([&] {
        controller->refresh();
        return controller->currentColumnText() == QStringLiteral("Chorus");
    }));
    EXPECT_FALSE(newMediaServer.receive().empty()) << "the new client pinged";
}

TEST_F(BridgeControllerTest, AStudioPortThatCannotBeBoundStaysStoredWhileTheBridgeServesOnThePortsInForce)
{
    HeldPort feedbackHeld(SOCK_DGRAM, false);
    auto const feedbackInForce = feedbackHeld.port();
    m_settings.services.oscFeedbackPort = feedbackInForce;
    feedbackHeld.release();
    auto const controller = makeController();
    auto const inForce = static_cast<std::uint16_t>(controller->studioPort());
    // Listening and not shareable, so the bridge cannot bind it. It is held by pointer so that the
    // test can free it later and let the same request succeed.
    auto taken = std::make_unique<HeldPort>(SOCK_STREAM, false);
    ASSERT_TRUE(taken->listen());
    auto const refused = taken->port();
    controller->setStudioPortText(QString::number(refused));
    HeldPort feedback(SOCK_DGRAM, false);
    auto const newFeedback = feedback.port();
    // The feedback port changes in the same step, although nothing blocks it. When the Studio port
    // is refused, this change must not take effect alone: both old ports come back together.
    controller->setOscFeedbackPortText(QString::number(newFeedback));
    feedback.release();
    ::testing::internal::CaptureStderr();
    controller->applyNetworkPorts();
    auto const log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(controller->statusText(), QStringLiteral("Could not use Localhost \u2014 127.0.0.1"));
    EXPECT_EQ(controller->serviceProblemText(),
        QStringLiteral("Studio port %1: Address already in use. Still serving on http://127.0.0.1:%2")
            .arg(refused)
            .arg(inForce));
    EXPECT_NE(log.find("still serving on http://127.0.0.1:" + std::to_string(inForce)), std::string::npos) << log;
    EXPECT_TRUE(controller->running()) << "the ports in force serve again";
    EXPECT_EQ(controller->studioPort(), inForce);
    EXPECT_EQ(controller->address(), QStringLiteral("http://127.0.0.1:%1").arg(inForce));
    EXPECT_EQ(controller->studioPortText(), QString::number(refused)) << "the field keeps the port to try again";
    // From here two values exist side by side: the field and the settings hold the refused port,
    // while studioPort() and address() tell where the bridge really serves.
    EXPECT_EQ(QSettings().value(QStringLiteral("OrvandoRuvozeStudioPort")).toInt(), refused);
    EXPECT_TRUE(controller->oscFeedbackListening());
    EXPECT_EQ(controller->oscFeedbackPort(), feedbackInForce);
    EXPECT_EQ(feedbackPort(), feedbackInForce) << "the feedback port in force is bound again too";
    // Asks over the network, so the check covers the server that came back and the stream links it
    // hands out, not just the controller's own fields.
    auto const status = bridge::testing::body(bridge::testing::exchange(inForce, "GET /api/status HTTP/1.1\r\n\r\n"));
    EXPECT_NE(status.find("http://127.0.0.1:" + std::to_string(inForce) + "/stream/bridge-test-pattern.mjpeg"),
        std::string::npos)
        << status;

    // Nothing is typed again. The fields still hold the refused Studio port and the new feedback
    // port, so applying once more brings both into force.
    taken.reset();
    controller->applyNetworkPorts();
    EXPECT_TRUE(controller->running());
    EXPECT_EQ(controller->statusText(), QStringLiteral("Offline Studio ready on Localhost"));
    EXPECT_EQ(controller->serviceProblemText(), QString());
    EXPECT_EQ(controller->studioPort(), refused);
    EXPECT_EQ(controller->oscFeedbackPort(), newFeedback);
    EXPECT_TRUE(bridge::testing::acceptsConnections("127.0.0.1", refused));
}

TEST_F(BridgeControllerTest, AFeedbackPortThatWasTakenIsBoundAgainOnceFreed)
{
    auto taken = std::make_unique<HeldPort>(SOCK_DGRAM, false);
    auto const port = taken->port();
    m_settings.services.oscFeedbackPort = port;
    ::testing::internal::CaptureStderr();
    auto const controller = makeController();
    // The typed ports equal those in the settings, yet the feedback bind failed at the start, so
    // this call has to try again instead of finding nothing to do. The port is still taken, and
    // the same problem is reported.
    controller->applyNetworkPorts();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(controller->running());
    EXPECT_FALSE(controller->oscFeedbackListening());
    EXPECT_EQ(controller->statusText(), QStringLiteral("Offline Studio ready on Localhost"))
        << "tried again while the port is taken, not reported as active";
    EXPECT_EQ(
        controller->serviceProblemText(), QStringLiteral("OSC feedback port %1: Address already in use").arg(port));

    taken.reset();
    controller->applyNetworkPorts();
    EXPECT_TRUE(controller->oscFeedbackListening());
    EXPECT_EQ(controller->serviceProblemText(), QString());
    EXPECT_EQ(m_feedbackListeners.back()->boundPort(), port);
    // A third call with the same texts: now that every port is bound, there is nothing left to
    // retry.
    controller->applyNetworkPorts();
    EXPECT_EQ(controller->statusText(), QStringLiteral("Network ports are already active")) << "all bound now";
}

TEST_F(BridgeControllerTest, AnotherInterfaceKeepsTheSourceManager)
{
    m_services.networkInterfaces = [] {
        return std::vector<NetworkInterfaceChoice> { loopbackInterfaceChoice(),
            { "lo2:127.0.0.2", "lo2", "127.0.0.2" } };
    };
    auto const controller = makeController();
    auto const manager = controller->sourceManager();
    auto const server = controller->server();
    auto const port = controller->studioPort();
    EXPECT_EQ(controller->interfaceModel()->selectedIndex(), 0);

    // Neither call may restart anything: the first id is already selected, and the second is not
    // in the list of interfaces.
    controller->selectNetworkInterface(QStringLiteral("localhost"));
    controller->selectNetworkInterface(QStringLiteral("eth9:10.9.9.9"));
    EXPECT_EQ(controller->server(), server) << "the selected id and an unknown id restart nothing";

    controller->selectNetworkInterface(QStringLiteral("lo2:127.0.0.2"));
    // The sources do not depend on the address served on, so the manager survives while the server
    // is replaced. Only the stream links change, as the last check shows.
    EXPECT_EQ(controller->sourceManager(), manager);
    EXPECT_NE(controller->server(), server);
    EXPECT_EQ(controller->selectedInterfaceID(), QStringLiteral("lo2:127.0.0.2"));
    EXPECT_EQ(controller->interfaceModel()->selectedIndex(), 1) << "the window's menu follows";
    EXPECT_EQ(controller->statusText(), QStringLiteral("Offline Studio ready on lo2"));
    EXPECT_EQ(controller->address(), QStringLiteral("http://127.0.0.2:%1").arg(port));
    EXPECT_EQ(
        QSettings().value(QStringLiteral("OrvandoRuvozeNetworkInterface")).toString(), QStringLiteral("lo2:127.0.0.2"));
    EXPECT_TRUE(bridge::testing::acceptsConnections("127.0.0.2", static_cast<std::uint16_t>(port)));
    // The server listens on the chosen address alone: choosing another interface moves it there
    // and does not add a second address.
    EXPECT_FALSE(bridge::testing::acceptsConnections("127.0.0.1", static_cast<std::uint16_t>(port)));
    EXPECT_EQ(controller->sources().at(0).streamURL,
        "http://127.0.0.2:" + std::to_string(port) + "/stream/bridge-test-pattern.mjpeg");
}

TEST_F(BridgeControllerTest, ApplyingThePortsInForceAfterAFailedBindServesAgain)
{
    // Blocks the Studio port before the controller exists, so the bridge starts without a server
    // and has no earlier port to fall back to.
    auto taken = std::make_unique<HeldPort>(SOCK_STREAM, false);
    ASSERT_TRUE(taken->listen());
    m_settings.services.studioPort = taken->port();
    HeldPort feedback(SOCK_DGRAM, false);
    m_settings.services.oscFeedbackPort = feedback.port();
    feedback.release();
    ::testing::internal::CaptureStderr();
    auto const controller = makeController();
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(controller->running());

    taken.reset();
    // The text is the very port the settings already hold. Since nothing is being served, applying
    // it must start the server instead of reporting the ports as active.
    controller->setStudioPortText(QString::number(m_settings.services.studioPort));
    controller->applyNetworkPorts();
    EXPECT_TRUE(controller->running());
    EXPECT_EQ(controller->statusText(), QStringLiteral("Offline Studio ready on Localhost"));
    EXPECT_TRUE(bridge::testing::acceptsConnections("127.0.0.1", m_settings.services.studioPort));

    controller->applyNetworkPorts();
    EXPECT_EQ(controller->statusText(), QStringLiteral("Network ports are already active")) << "served, nothing to do";
}

TEST_F(BridgeControllerTest, AnOpenOutputLoadsAgainAfterEveryRestart)
{
    m_desktop->screenCopies = 2;
    m_services.networkInterfaces = [] {
        return std::vector<NetworkInterfaceChoice> { loopbackInterfaceChoice(),
            { "lo2:127.0.0.2", "lo2", "127.0.0.2" } };
    };
    // Shared by the test and every window made from the factory, so the test can still read the
    // record after a window is gone.
    auto const record = std::make_shared<bridge::testing::RecordingOutputWindow::Record>();
    // Notes the address a window is created with, which makes opening the output the first
    // recorded load.
    m_services.makeOutputWindow = [record](QScreen*, QUrl const& url) {
        record->loads.push_back(url);
        return std::make_unique<bridge::testing::RecordingOutputWindow>(record);
    };
    auto const controller = makeController();
    // Works out the address anew on each call, so a check after a restart compares with the
    // interface and port in force at that moment.
    auto const output = [&] { return QUrl(controller->address() + QStringLiteral("/output?external=1")); };
    controller->openFullscreenOutput();
    EXPECT_EQ(controller->statusText(), QStringLiteral("Fullscreen output active on the external monitor"));
    ASSERT_NE(controller->outputWindow(), nullptr);
    // The list grows by one on opening and on each change below: 1 when opened, 2 for the
    // interface, 3 for the Studio and feedback ports, 4 for the control port, 5 for the refused
    // port and 6 for the retry. Moving the window and refreshing add none.
    EXPECT_EQ(record->loads, std::vector<QUrl> { output() });

    controller->selectNetworkInterface(QStringLiteral("lo2:127.0.0.2"));
    ASSERT_EQ(record->loads.size(), 2u) << "another interface reloads the output";
    EXPECT_EQ(record->loads.back(), output());
    EXPECT_TRUE(record->loads.back().toString().startsWith(QStringLiteral("http://127.0.0.2:")));

    HeldPort newStudio(SOCK_STREAM, true);
    controller->setStudioPortText(QString::number(newStudio.port()));
    HeldPort newFeedback(SOCK_DGRAM, false);
    controller->setOscFeedbackPortText(QString::number(newFeedback.port()));
    newFeedback.release();
    controller->applyNetworkPorts();
    ASSERT_EQ(record->loads.size(), 3u) << "another port reloads the output";
    EXPECT_EQ(record->loads.back(), output());

    controller->openFullscreenOutput();
    EXPECT_EQ(controller->statusText(), QStringLiteral("Fullscreen output moved to the external monitor"));
    EXPECT_EQ(record->moves, 1);
    controller->refresh();
    EXPECT_EQ(record->loads.size(), 3u) << "a move or a refresh loads nothing";

    // A restart ends the page's streams, so the page loads again also where the address stays.
    UDPReceiver otherMediaServer;
    controller->setOscControlPortText(QString::number(otherMediaServer.port()));
    // The control port is not part of the page's address, so this value must still be right after
    // the restart.
    auto const unmoved = output();
    controller->applyNetworkPorts();
    ASSERT_EQ(record->loads.size(), 4u) << "another OSC control port reloads the output";
    EXPECT_EQ(record->loads.back(), unmoved);

    // A Studio port that cannot be bound: the page loads again from the ports in force, which serve again; once the
    // retry serves, from the new port.
    auto taken = std::make_unique<HeldPort>(SOCK_STREAM, false, 0, "127.0.0.2");
    ASSERT_TRUE(taken->listen());
    controller->setStudioPortText(QString::number(taken->port()));
    ::testing::internal::CaptureStderr();
    controller->applyNetworkPorts();
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(controller->running());
    // The failed attempt and the return to the old ports together cause one load, not two.
    ASSERT_EQ(record->loads.size(), 5u);
    EXPECT_EQ(record->loads.back(), unmoved);
    taken.reset();
    controller->applyNetworkPorts();
    EXPECT_TRUE(controller->running());
    ASSERT_EQ(record->loads.size(), 6u);
    EXPECT_EQ(record->loads.back(), output());
    // Confirms that the last load really went to a new address; otherwise the check before it
    // would prove little.
    EXPECT_NE(output(), unmoved);
}

TEST_F(BridgeControllerTest, MovesToTheStoredInterfaceWhenItComesUpUnlessAnotherWasChosen)
{
    NetworkInterfaceChoice const stored { "lo2:127.0.0.2", "lo2", "127.0.0.2" };
    NetworkInterfaceChoice const other { "lo3:127.0.0.3", "lo3", "127.0.0.3" };
    struct Case {
        char const* name;
        bool chooseOther;
        char const* servedOn;
    };
    Case const cases[] = {
        { "nothing chosen meanwhile", false, "lo2:127.0.0.2" },
        { "another chosen meanwhile", true, "lo3:127.0.0.3" },
    };
    // Each round builds its own controller, and with port 0 each gets a free port from the system.
    m_settings.services.studioPort = 0;
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        auto system = std::make_shared<std::vector<NetworkInterfaceChoice>>(
            std::vector<NetworkInterfaceChoice> { loopbackInterfaceChoice(), other });
        m_services.networkInterfaces = [system] { return *system; };
        m_settings.networkInterfaceID = stored.id;
        auto const controller = makeController();
        EXPECT_EQ(controller->selectedInterfaceID(), QStringLiteral("localhost")) << "the stored one is not up yet";
        if (row.chooseOther)
            controller->selectNetworkInterface(QString::fromStdString(other.id));

        int listChanges = 0;
        QObject::connect(
            controller->interfaceModel(), &InterfaceListModel::modelReset, [&listChanges] { ++listChanges; });
        system->push_back(stored);
        ::testing::internal::CaptureStderr();
        // refresh() reads the interfaces again and finds the stored one. The bridge moves there
        // only if the user has not chosen another since the start; in the second case it stays on
        // lo3.
        controller->refresh();
        auto const log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(listChanges, 1);
        EXPECT_EQ(controller->interfaceModel()->rows().back(), stored) << "the list is read again, ids as before";
        EXPECT_EQ(controller->selectedInterfaceID(), QString::fromLatin1(row.servedOn));
        auto const port = static_cast<std::uint16_t>(controller->studioPort());
        auto const& served = controller->selectedInterface();
        EXPECT_TRUE(bridge::testing::acceptsConnections(served.address.c_str(), port));
        EXPECT_EQ(
            controller->statusText(), QStringLiteral("Offline Studio ready on ") + QString::fromStdString(served.name));
        // The log names the stored interface exactly when the bridge moved to it: expected in the
        // first case, absent in the second.
        EXPECT_EQ(log.find(stored.id) != std::string::npos, !row.chooseOther) << log;

        // The interface served on stays listed while its address is gone, so the window keeps saying where.
        system->erase(system->begin() + 1, system->end());
        // Only the loopback entry is left at this point, so the interface being served on is
        // missing from the system's list in both cases.
        controller->refresh();
        EXPECT_EQ(controller->selectedInterface(), served);
        EXPECT_EQ(controller->address(),
            QStringLiteral("http://%1:%2").arg(QString::fromStdString(served.address)).arg(port));
    }
}

TEST_F(BridgeControllerTest, LayerNameAndAddressCopy)
{
    auto const controller = makeController();
    // Throws away what was sent during start-up, so that it cannot pass for the request the new
    // layer name should cause.
    m_mediaServer.drain();
    controller->updatePlaybackLayerName(QStringLiteral("  "));
    EXPECT_EQ(controller->playbackLayerName(), QStringLiteral("  ")) << "the field keeps what was typed";
    // A name of only spaces is stored as the default "Playback", although the field keeps the
    // spaces.
    EXPECT_EQ(QSettings().value(QStringLiteral("OrvandoRuvozePlaybackLayer")).toString(), QStringLiteral("Playback"));
    EXPECT_FALSE(m_mediaServer.receive(5000).empty()) << "the layer's time is asked for at once";
    controller->updatePlaybackLayerName(QStringLiteral(" Countdown "));
    // Spaces around a real name are cut before it is stored.
    EXPECT_EQ(QSettings().value(QStringLiteral("OrvandoRuvozePlaybackLayer")).toString(), QStringLiteral("Countdown"));

    controller->copyAddress();
    EXPECT_EQ(m_desktop->clipboard, controller->address());
    EXPECT_EQ(controller->statusText(), QStringLiteral("Bridge address copied"));
}

TEST_F(BridgeControllerTest, TheWindowAndTheStudioSeeTheOutputHideWithItsMonitorAndComeBack)
{
    m_desktop->screenCopies = 2;
    m_services.screenCount = std::make_shared<std::atomic<int>>(2);
    auto const record = std::make_shared<bridge::testing::RecordingOutputWindow::Record>();
    m_services.makeOutputWindow
        = [record](QScreen*, QUrl const&) { return std::make_unique<bridge::testing::RecordingOutputWindow>(record); };
    auto const controller = makeController();
    // Asks the server over HTTP, as the Studio page would, so the document is checked apart from
    // the controller's own texts. The port is copied into the lambda because it stays the same for
    // the whole test.
    auto const externalDisplay = [port = controller->server()->port()] {
        return bridge::testing::body(bridge::testing::exchange(port, "GET /api/external-display HTTP/1.1\r\n\r\n"));
    };
    // What to do, then the four views that must agree afterwards: the output's row in the window,
    // whether an output is open, the document served to the Studio, and the status text.
    struct Step {
        char const* name;
        std::function<void()> act;
        char const* shown;
        bool open;
        char const* document;
        char const* status;
    };
    // The steps build on one another in this order. In the second, the output still counts as open
    // while the Studio is told it is not active: the window waits for its monitor and comes back
    // in the third step without being opened again.
    Step const steps[] = {
        { "opened", [&] { controller->openFullscreenOutput(); }, "Output on Recorded monitor", true,
            R"({"active":true,"available":true})", "Fullscreen output active on the external monitor" },
        { "its monitor gone",
            [&] {
                // Changes the recorded monitor first and then raises the callback, because whoever
                // is called looks at the monitor's new state.
                record->monitor.clear();
                record->monitorChanged();
            },
            "Output hidden until its monitor returns", true, R"({"active":false,"available":true})",
            "Output hidden until its monitor returns" },
        { "its monitor back",
            [&] {
                record->monitor = QStringLiteral("Recorded monitor");
                record->monitorChanged();
            },
            "Output on Recorded monitor", true, R"({"active":true,"available":true})",
            "Fullscreen output active on the external monitor" },
        { "closed from the window", [&] { controller->closeFullscreenOutput(); }, "Output off", false,
            R"({"active":false,"available":true})", "Fullscreen output off" },
    };
    EXPECT_EQ(controller->outputText(), QStringLiteral("Output off"));
    for (auto const& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(controller->outputText(), QString::fromLatin1(step.shown));
        EXPECT_EQ(controller->outputOpen(), step.open);
        EXPECT_EQ(controller->statusText(), QString::fromLatin1(step.status)) << "the header agrees with the row";
        // Retried because the server may pass on a change slightly later than the main thread
        // makes it.
        EXPECT_TRUE(eventually([&] { return externalDisplay() == step.document; })) << externalDisplay();
    }
}

TEST_F(BridgeControllerTest, FullscreenRequestsAnswerWithoutTheMainThread)
{
    m_services.screenCount = std::make_shared<std::atomic<int>>(2);
    auto const controller = makeController();
    auto const port = controller->server()->port();
    // The main thread runs no events while the requests are answered.
    auto const open = bridge::testing::exchange(
        port, "POST /api/fullscreen-output HTTP/1.1\r\nOrigin: " + controller->address().toStdString() + "\r\n\r\n");
    EXPECT_EQ(bridge::testing::body(open), "Fullscreen output requested");
    // The reply has already arrived but the status is unchanged, which shows that the work itself
    // still waits for the main thread.
    EXPECT_EQ(controller->statusText(), QStringLiteral("Offline Studio ready on Localhost"));
    // Delivers events until the posted request has run. The result is not used: the check that
    // follows prints the actual text if the wait failed.
    eventually([&] {
        deliverPostedEvents();
        return controller->statusText() != QStringLiteral("Offline Studio ready on Localhost");
    });
    EXPECT_EQ(controller->statusText(), QStringLiteral("Connect an external monitor to enable fullscreen output"))
        << "headless, there is one offscreen screen";
    // The request was accepted, since screenCount speaks of two screens, but Qt itself has only
    // one here. The controller therefore refuses on the main thread and makes no window.
    EXPECT_EQ(controller->fullscreenOutputWindow(), nullptr);

    auto const close = bridge::testing::exchange(port,
        "POST /api/fullscreen-output/close HTTP/1.1\r\nOrigin: " + controller->address().toStdString() + "\r\n\r\n");
    // The reply reads the same although no output was open; only the status text in the window
    // tells the difference.
    EXPECT_EQ(bridge::testing::body(close), "Fullscreen output closed");
    eventually([&] {
        deliverPostedEvents();
        return controller->statusText() == QStringLiteral("Fullscreen output is already off");
    });
    EXPECT_EQ(controller->statusText(), QStringLiteral("Fullscreen output is already off"));

    bridge::testing::exchange(
        port, "POST /api/show-window HTTP/1.1\r\nOrigin: " + controller->address().toStdString() + "\r\n\r\n");
    eventually([&] {
        deliverPostedEvents();
        return m_desktop->windowForwardRequests > 0;
    });
    // Exactly one, so a single request must not bring the window forward twice.
    EXPECT_EQ(m_desktop->windowForwardRequests, 1);
}

namespace {

// A stand-in browser: records its arguments, one a line, in a file beside itself.
std::filesystem::path writeFakeBrowser(std::filesystem::path const& folder, std::string const& name)
{
    std::filesystem::create_directories(folder);
    auto const program = folder / name;
    // Writes to a temporary name and renames it at the end. The record therefore appears all at
    // once, and a test that waits for the file to exist never reads half of it.
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                           << "mv \"$0.args.tmp\" \"$0.args\"\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
}

std::vector<std::string> lines(std::string const& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    // The newline that ends the last line adds no empty entry, so the result can be compared
    // directly with a list of arguments.
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

} // namespace

TEST_F(BridgeControllerTest, OpensTheStudioInTheFirstBrowserFoundOnThePath)
{
    struct Case {
        char const* name;
        std::vector<std::string> installed;
        char const* chosen; // empty: the default browser
    };
    // The order installed does not matter: Edge is written first in the first case, yet Chrome is
    // chosen. The ranking shown is stable Chrome, Chrome, Edge, Chromium. Firefox is not among the
    // Studio browsers, so with it alone the default browser is used.
    Case const cases[] = {
        { "Chrome before Edge", { "microsoft-edge", "google-chrome", "chromium" }, "google-chrome" },
        { "stable Chrome first", { "google-chrome", "google-chrome-stable" }, "google-chrome-stable" },
        { "Edge without Chrome", { "microsoft-edge-stable", "chromium-browser" }, "microsoft-edge-stable" },
        { "Chromium last", { "chromium-browser" }, "chromium-browser" },
        { "no browser", { "firefox" }, "" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        std::filesystem::path const bin = folder.filePath(QStringLiteral("bin")).toStdString();
        for (auto const& name : row.installed)
            writeFakeBrowser(bin, name);
        // The search path also has a relative entry, an empty one and a folder that does not
        // exist. The lookup has to get past them and find the browser in `bin`.
        m_services.workspace = std::make_shared<SystemWorkspace>(
            studioExecutableTable(), [&] { return "relative/dir::" + bin.string() + ":/nonexistent"; });
        // The recording desktop is shared by all cases, so addresses opened in an earlier one have
        // to be removed.
        m_desktop->openedURLs.clear();
        auto const controller = makeController();
        auto const studioURL = controller->address() + QStringLiteral("/studio");
        controller->openViewer();
        if (!*row.chosen) {
            EXPECT_EQ(controller->statusText(), QStringLiteral("Studio opened in the default browser"));
            ASSERT_EQ(m_desktop->openedURLs.size(), 1u);
            EXPECT_EQ(m_desktop->openedURLs[0], QUrl(studioURL));
            continue;
        }
        // The wait must run Qt's event loop, through which the end of the browser process is
        // reported. `eventually` only sleeps, so the status would never change.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return controller->statusText() == QStringLiteral("Opening Studio window…");
        })) << "a browser that ends at once with status 0 handed the window to a running copy of itself";
        EXPECT_TRUE(m_desktop->openedURLs.empty());
        auto const record = bin / (std::string(row.chosen) + ".args");
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(record); }));
        auto const profile = m_data.path().toStdString() + "/Orvando Derera Studio/BrowserProfile";
        // The argument list is compared in full and in order, so a switch that is added, dropped
        // or moved shows up here.
        std::vector<std::string> const expected = { "--app=" + studioURL.toStdString(), "--new-window",
            "--window-size=1440,572", "--user-data-dir=" + profile, "--no-first-run", "--no-default-browser-check",
            "--disable-background-mode" };
        EXPECT_EQ(lines(fileText(QString::fromStdString(record.string()))), expected);
        EXPECT_TRUE(std::filesystem::is_directory(profile));
        // Every installed browser would leave a record of its own if started, so this proves that
        // the chosen one ran and no other.
        for (auto const& name : row.installed)
            EXPECT_EQ(name == row.chosen, std::filesystem::exists(bin / (name + ".args"))) << name;

        // With the first record gone, the file can only come back through a second launch.
        std::filesystem::remove(record);
        controller->openViewer();
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(record); })) << "a second click launches again";
        EXPECT_EQ(lines(fileText(QString::fromStdString(record.string()))), expected);
    }
}

TEST_F(BridgeControllerTest, ABrowserThatRefusesToStartFallsBackToTheDefaultBrowser)
{
    QTemporaryDir folder;
    std::filesystem::path const bin = folder.filePath(QStringLiteral("bin")).toStdString();
    std::filesystem::create_directories(bin);
    // As Chromium does when run as root without --no-sandbox.
    std::ofstream(bin / "google-chrome") << "#!/bin/sh\necho 'Running as root without --no-sandbox' >&2\nexit 1\n";
    // The file stream creates a file that cannot be executed; without this the launch would fail
    // before the script could exit with 1.
    std::filesystem::permissions(bin / "google-chrome", std::filesystem::perms::owner_all);
    m_services.workspace = std::make_shared<SystemWorkspace>(studioExecutableTable(), [&] { return bin.string(); });
    auto const controller = makeController();
    auto const before = controller->statusText();
    controller->openViewer();
    EXPECT_EQ(controller->statusText(), before) << "nothing is announced before the browser's outcome is known";
    // The fallback happens once the script has ended with status 1, which the controller learns
    // through the event loop. Status 0 in the test before means the opposite: the browser took the
    // page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_desktop->openedURLs.empty(); }));
    EXPECT_EQ(m_desktop->openedURLs[0], QUrl(controller->address() + QStringLiteral("/studio")));
    EXPECT_EQ(controller->statusText(), QStringLiteral("Studio opened in the default browser"));
}

TEST_F(BridgeControllerTest, TheBrowserInheritsNoneOfTheBridgesSockets)
{
    QTemporaryDir folder;
    std::filesystem::path const bin = folder.filePath(QStringLiteral("bin")).toStdString();
    std::filesystem::create_directories(bin);
    // Lists what each descriptor of the shell points to. On Linux a socket reads as "socket:"
    // followed by its number, and the rename again makes the finished list appear at once.
    std::ofstream(bin / "google-chrome") << "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done > \"$0.tmp\"\n"
                                         << "mv \"$0.tmp\" \"$0.fds\"\n";
    std::filesystem::permissions(bin / "google-chrome", std::filesystem::perms::owner_all);
    m_services.workspace = std::make_shared<SystemWorkspace>(studioExecutableTable(), [&] { return bin.string(); });
    auto const controller = makeController();
    ASSERT_TRUE(controller->running()) << "the Studio port's listener is open";
    controller->openViewer();
    auto const record = bin / "google-chrome.fds";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(record); }));
    // An inherited listener would keep the Studio port occupied for as long as the browser runs,
    // even after the bridge has ended.
    for (auto const& descriptor : lines(fileText(QString::fromStdString(record.string()))))
        EXPECT_FALSE(descriptor.starts_with("socket:")) << descriptor;
}

TEST_F(BridgeControllerTest, RealChromiumRefusingToRunAsRootIsNoticed)
{
    auto const chromium = findExecutable("chromium", std::getenv("PATH") ? std::getenv("PATH") : "");
    // As an ordinary user Chromium would really start and open a window, so the refusal can be
    // tested only as root.
    if (::geteuid() != 0 || !chromium)
        GTEST_SKIP() << "needs Chromium and root, where Chromium refuses to start without --no-sandbox";
    // Searches just the folder Chromium was found in, not the whole path of the machine the test
    // runs on.
    m_services.workspace = std::make_shared<SystemWorkspace>(
        studioExecutableTable(), [folder = chromium->parent_path().string()] { return folder; });
    auto const controller = makeController();
    controller->openViewer();
    // Twenty seconds, as a real browser takes longer to start and give up than a script does.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_desktop->openedURLs.empty(); }, 20000));
    EXPECT_EQ(controller->statusText(), QStringLiteral("Studio opened in the default browser"));
}

TEST_F(BridgeControllerTest, OpensTheStudioInAFlatpakBrowserThroughFlatpakRun)
{
    QTemporaryDir folder;
    std::filesystem::path const root = folder.path().toStdString();
    auto const flatpak = writeFakeBrowser(root / "bin", "flatpak");
    auto const installation = root / "flatpak";
    std::filesystem::create_directories(installation / "exports/bin");
    // Edge exported, Chrome installed without its launcher (only exported applications can be run).
    std::filesystem::create_directories(installation / "app/com.google.Chrome");
    // The exported launcher is a copy of the recording script. If it were run directly, the record
    // would appear beside it; the test waits for the one beside `flatpak`, so only a start through
    // `flatpak run` passes.
    std::filesystem::copy_file(flatpak, installation / "exports/bin/com.microsoft.Edge");
    // The first installation folder does not exist and has to be passed over on the way to the
    // second.
    m_services.workspace = std::make_shared<SystemWorkspace>(
        studioExecutableTable(), [&] { return (root / "bin").string(); }, linuxFlatpakTable(),
        [&] {
            return std::vector<std::filesystem::path> { root / "missing", installation };
        });
    auto const controller = makeController();
    controller->openViewer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->statusText() == QStringLiteral("Opening Studio window…"); }));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(root / "bin/flatpak.args"); }));
    auto const profile = m_data.path().toStdString() + "/Orvando Derera Studio/BrowserProfile";
    auto const arguments = lines(fileText(QString::fromStdString((root / "bin/flatpak.args").string())));
    // Three arguments for flatpak and then the seven browser switches of the plain launch make
    // ten. The switches begin at index 3, so the fourth of them, the profile folder, is at index
    // 6.
    ASSERT_EQ(arguments.size(), 10u);
    EXPECT_EQ(std::vector(arguments.begin(), arguments.begin() + 3),
        (std::vector<std::string> { "run", "--filesystem=" + profile, "com.microsoft.Edge" }));
    EXPECT_EQ(arguments[3], "--app=" + controller->address().toStdString() + "/studio");
    EXPECT_EQ(arguments[6], "--user-data-dir=" + profile);
}

TEST_F(BridgeControllerTest, FallsBackToTheDefaultBrowserWithoutAProfileFolder)
{
    QTemporaryDir folder;
    std::filesystem::path const bin = folder.filePath(QStringLiteral("bin")).toStdString();
    writeFakeBrowser(bin, "google-chrome");
    m_services.workspace = std::make_shared<SystemWorkspace>(studioExecutableTable(), [&] { return bin.string(); });
    // A file where the profile's parent folder should be makes the folder impossible to create.
    std::ofstream(m_data.filePath(QStringLiteral("Orvando Derera Studio")).toStdString()) << "in the way";
    auto const controller = makeController();
    controller->openViewer();
    EXPECT_EQ(controller->statusText(), QStringLiteral("Studio opened in the default browser"));
    EXPECT_EQ(m_desktop->openedURLs.size(), 1u);

    // An empty data folder is the second way to be left without a profile; it leads to the default
    // browser just as the blocked folder does.
    m_desktop->dataFolder.clear();
    controller->openViewer();
    EXPECT_EQ(m_desktop->openedURLs.size(), 2u) << "no data folder";
    // Chrome is on the path throughout, so the missing record shows that it was never started
    // without a profile of its own.
    EXPECT_FALSE(std::filesystem::exists(bin / "google-chrome.args"));
}

TEST_F(BridgeControllerTest, SaysSoWhenTheDefaultBrowserCouldNotOpenTheStudio)
{
    m_desktop->defaultBrowserOpens = false;
    auto const controller = makeController();
    controller->openViewer();
    ASSERT_EQ(m_desktop->openedURLs.size(), 1u) << "no Studio browser here, so the default browser was asked";
    EXPECT_EQ(controller->statusText(), QStringLiteral("Could not open the Studio in a browser"));
}

TEST(StudioWindowSize, FitsTheStageToThePrimaryScreen)
{
    struct Case {
        std::optional<QRect> available;
        QSize window;
    };
    // Every size fits one rule: the width is held between 792 and 2520, and the height is 9/16 of
    // it less 238, rounded. A width of 1440 gives 810 - 238 = 572, and 1920 gives 1080 - 238 =
    // 842. On the 320 by 200 screen the smallest size wins although it does not fit, and without a
    // screen the largest is used.
    Case const cases[] = {
        { QRect(0, 25, 1440, 875), QSize(1440, 572) },
        { QRect(0, 0, 7680, 4320), QSize(2520, 1180) },
        { QRect(0, 0, 320, 200), QSize(792, 208) },
        { std::nullopt, QSize(2520, 1180) },
        { QRect(0, 0, 2520, 1180), QSize(2520, 1180) },
        { QRect(0, 0, 1920, 1080), QSize(1920, 842) },
    };
    for (auto const& row : cases) {
        // -1 labels the case that has no screen.
        SCOPED_TRACE(row.available ? row.available->width() : -1);
        EXPECT_EQ(studioWindowSize(row.available), row.window);
    }
}

TEST_F(BridgeControllerTest, ViewerReminderFollowsAvailabilityAndTheSetting)
{
    auto const viewer = std::map<std::string, std::filesystem::path, std::less<>> {
        { std::string(kVectorworksViewerBundleIdentifier), "/opt/viewer" }
    };
    // At launch the reminder shows only when the Viewer is missing and the user has not turned the
    // reminder off, which is one case of the four.
    struct Case {
        char const* name;
        bool installed;
        bool suppressed;
        bool shownAtLaunch;
    };
    Case const cases[] = {
        { "missing", false, false, true },
        { "missing and suppressed", false, true, false },
        { "present", true, false, false },
        { "present and suppressed", true, true, false },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        m_settings.suppressVectorworksViewerWarning = row.suppressed;
        m_services.workspace = std::make_shared<bridge::testing::FixedWorkspace>(
            row.installed ? viewer : std::map<std::string, std::filesystem::path, std::less<>> {});
        auto const controller = makeController();
        EXPECT_EQ(controller->vectorworksViewerInstalled(), row.installed);
        EXPECT_EQ(controller->vectorworksViewerWarningVisible(), row.shownAtLaunch);

        // Starts once from a visible and once from a hidden reminder. An installed Viewer hides it
        // in both rounds, while a missing one leaves it as set, hence `visible && !row.installed`.
        for (bool const visible : { true, false }) {
            controller->setVectorworksViewerWarningVisible(visible);
            controller->refreshVectorworksViewerAvailability(false);
            EXPECT_EQ(controller->vectorworksViewerWarningVisible(), visible && !row.installed)
                << "without the launch reminder a missing Viewer leaves the reminder as it is";
        }

        // Hidden first, so that a reminder seen afterwards can only come from the restart request.
        controller->setVectorworksViewerWarningVisible(false);
        // The desktop is shared by all four cases, so its counters start again from zero in each.
        m_desktop->quits = 0;
        m_desktop->relaunches = 0;
        controller->restartAfterVectorworksViewerDownload();
        EXPECT_EQ(controller->vectorworksViewerWarningVisible(), !row.installed) << "shown whatever the setting";
        EXPECT_EQ(m_desktop->relaunches, row.installed ? 1 : 0);
        EXPECT_EQ(m_desktop->quits, row.installed ? 1 : 0);
        if (!row.installed) {
            EXPECT_EQ(controller->statusText(), QStringLiteral("Vectorworks Viewer is not installed yet"));
        }
    }
}

TEST_F(BridgeControllerTest, ViewerDownloadAndAFailedRelaunch)
{
    m_services.workspace
        = std::make_shared<bridge::testing::FixedWorkspace>(std::map<std::string, std::filesystem::path, std::less<>> {
            { std::string(kVectorworksViewerBundleIdentifier), "/opt/viewer" } });
    auto const controller = makeController();
    controller->setVectorworksViewerWarningVisible(true);
    controller->downloadVectorworksViewer();
    ASSERT_EQ(m_desktop->openedURLs.size(), 1u);
    EXPECT_EQ(m_desktop->openedURLs[0], QUrl(QString::fromStdString(VectorworksViewerAvailability::downloadURL())));
    EXPECT_EQ(controller->statusText(), QStringLiteral("Vectorworks Viewer download page opened"));
    EXPECT_TRUE(controller->vectorworksViewerWarningVisible()) << "the reminder is left as it is";

    // If the new copy cannot be started, the running one must not quit, or the user would be left
    // with no bridge at all. The reminder still goes, since the Viewer was found.
    m_desktop->relaunchSucceeds = false;
    controller->restartAfterVectorworksViewerDownload();
    EXPECT_FALSE(controller->vectorworksViewerWarningVisible());
    EXPECT_EQ(m_desktop->quits, 0);
    EXPECT_EQ(controller->statusText(), QStringLiteral("Viewer found, but the Studio could not restart"));

    controller->setSuppressVectorworksViewerWarning(true);
    // Read through a fresh QSettings, so the choice is shown to have reached the store and not
    // just the controller.
    EXPECT_EQ(QSettings().value(QStringLiteral("OrvandoRuvozeSuppressVectorworksViewerWarning")).toBool(), true);
}

TEST(OutputScreen, GoesWhereTheUserIsNotPointing)
{
    // Screens side by side, with the x ranges 0 to 1919, 1920 to 3839 and, for the third, 3840 to
    // 5119.
    std::vector<QRect> const two = { QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080) };
    std::vector<QRect> const three = { QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080), QRect(3840, 0, 1280, 720) };
    struct Case {
        char const* name;
        std::vector<QRect> screens;
        std::optional<QPoint> pointer;
        std::optional<std::size_t> primary;
        std::optional<std::size_t> target;
    };
    // The target is the first screen other than the one to avoid, which is the one under the
    // pointer. At x 1920 that is already the second, so the answer is 0. With no pointer, or one
    // outside every screen, the primary is avoided instead: primary 1 gives 0. If neither is known
    // the first is taken, and a single screen under the pointer leaves no target.
    Case const cases[] = {
        { "pointer on the first", two, QPoint(100, 100), 0, 1 },
        { "pointer on the second", two, QPoint(2000, 100), 0, 0 },
        { "pointer on the second's edge", two, QPoint(1920, 0), 0, 0 },
        { "three, pointer on the first", three, QPoint(5, 5), 0, 1 },
        { "three, pointer on the third", three, QPoint(4000, 5), 0, 0 },
        { "pointer unknown: not the primary", three, std::nullopt, 1, 0 },
        { "pointer on no screen: not the primary", two, QPoint(-5, -5), 1, 0 },
        { "neither pointer nor primary", two, std::nullopt, std::nullopt, 0 },
        { "one screen, pointer on it", { QRect(0, 0, 800, 800) }, QPoint(1, 1), 0, std::nullopt },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outputScreenIndex(row.screens, row.pointer, row.primary), row.target);
    }
}
