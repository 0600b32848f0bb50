#include "BridgeController.h"

#include "TestClient.h"
#include "http/HTTPServer.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace bridge;
using namespace std::chrono_literals;

namespace {

// One application object for the whole binary; each test gets a settings folder of its own.
class BridgeControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "controller_tests";
        static char* argv[] = { name, nullptr };
        QCoreApplication::setOrganizationName(QStringLiteral("Ruvoze"));
        QCoreApplication::setApplicationName(QStringLiteral("OrvandoRuvozeBridge"));
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }

    void SetUp() override
    {
        m_studioPort = bridge::testing::freeTCPPort();
        m_controlPort = bridge::testing::freeUDPPort();
        m_feedbackPort = bridge::testing::freeUDPPort();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
        QSettings settings;
        settings.setValue(QStringLiteral("OrvandoRuvozeStudioPort"), m_studioPort);
        settings.setValue(QStringLiteral("OrvandoRuvozeOSCControlPort"), m_controlPort);
        settings.setValue(QStringLiteral("OrvandoRuvozeOSCFeedbackPort"), m_feedbackPort);
        settings.sync();
    }

    QTemporaryDir m_config;
    std::uint16_t m_studioPort = 0;
    std::uint16_t m_controlPort = 0;
    std::uint16_t m_feedbackPort = 0;
};

} // namespace

TEST_F(BridgeControllerTest, StartsEveryServiceFromTheStoredSettings)
{
    BridgeController controller(ControllerEnvironment {});
    EXPECT_TRUE(controller.running());
    EXPECT_EQ(controller.statusText(), QStringLiteral("Offline Studio ready on Localhost"));
    EXPECT_EQ(controller.studioPort(), m_studioPort);
    EXPECT_EQ(controller.studioPortText(), QString::number(m_studioPort));
    EXPECT_EQ(controller.playbackLayerName(), QStringLiteral("Playback"));
    EXPECT_EQ(controller.selectedInterfaceID(), QStringLiteral("localhost"));
    EXPECT_EQ(controller.address(), QStringLiteral("http://127.0.0.1:%1").arg(m_studioPort));
    EXPECT_TRUE(controller.oscFeedbackListening());
    EXPECT_TRUE(controller.syphonAvailable()) << "GStreamer serves as the frame-sharing runtime";
    ASSERT_EQ(controller.sources().size(), 1u);
    EXPECT_EQ(controller.sources()[0].streamURL,
        "http://127.0.0.1:" + std::to_string(m_studioPort) + "/stream/bridge-test-pattern.mjpeg");
    EXPECT_EQ(controller.currentColumnText(), QStringLiteral("Waiting for Orvando feedback"));
    EXPECT_EQ(controller.feedbackActivityText(), QStringLiteral("No feedback packets received"));
    auto const reply = bridge::testing::exchange(m_studioPort, "GET /studio HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bridge::testing::body(reply), "Offline Studio is not installed") << "no resource folder, no web root";
}

TEST_F(BridgeControllerTest, ReportsAPortItCannotUse)
{
    int const holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_studioPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    BridgeController controller(ControllerEnvironment {});
    EXPECT_FALSE(controller.running());
    EXPECT_EQ(controller.statusText(), QStringLiteral("Could not use Localhost \u2014 127.0.0.1"));
    ::close(holder);
}

TEST_F(BridgeControllerTest, RefreshShowsFeedbackAndNeverGoesBack)
{
    BridgeController controller(ControllerEnvironment {});
    for (int i = 0; i < 3; ++i)
        bridge::testing::sendDatagram(m_feedbackPort, std::string_view("\0\0\0\0", 4));
    auto const waitFor = [&](auto condition) {
        for (int i = 0; i < 400 && !condition(); ++i) {
            std::this_thread::sleep_for(5ms);
            controller.refresh();
        }
    };
    waitFor([&] { return controller.feedbackActivityText() != QStringLiteral("No feedback packets received"); });
    EXPECT_EQ(controller.feedbackActivityText(), QStringLiteral("3 packet(s) \u00B7 unparsed OSC"));
    EXPECT_EQ(controller.currentColumnText(), QStringLiteral("Waiting for Orvando feedback"));

    bridge::testing::sendDatagram(m_feedbackPort, "/orvando/board/launchedcolumn 4 Intro");
    waitFor([&] { return controller.currentColumnText() == QStringLiteral("Intro"); });
    EXPECT_EQ(controller.currentColumnText(), QStringLiteral("Intro"));
    EXPECT_EQ(controller.nextColumnText(), QStringLiteral("Waiting for next column name"));
    EXPECT_EQ(controller.feedbackActivityText(), QStringLiteral("4 packet(s) \u00B7 /orvando/board/launchedcolumn"));

    bridge::testing::sendDatagram(m_feedbackPort, "/orvando/board/launchedcolumn 5");
    waitFor([&] { return controller.currentColumnText() == QStringLiteral("Unnamed column"); });
    EXPECT_EQ(controller.currentColumnText(), QStringLiteral("Unnamed column"));
}
