/*
 * Tests the fullscreen output on a real X server: main starts an Xvfb with the monitors that
 * --monitors asks for, before the QApplication exists, and stops it after the tests. The fixture
 * serves an output page of one flat colour that requests an image from LoadCounter. Window
 * positions are then read from Qt, what is visible from pixels that ffmpeg grabs, and page loads
 * from the counter. Tests in the Monitors1 to Monitors3 suites rely on that number of monitors, so
 * a run has to pair its test filter with the matching option.
 */
#include "BridgeController.h"
#include "ControllerTestSupport.h"
#include "FullscreenOutputWindow.h"
#include "TestClient.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Given to posix_spawn, so that child programs see the DISPLAY set once the server is up.
extern char** environ;

using namespace bridge;
using bridge::testing::HeldPort;
using namespace std::chrono_literals;

namespace {

// Replaced by main, before the display starts, when --monitors is given.
int g_monitors = 2;
std::string g_display;

constexpr int kMonitorWidth = 1920;
constexpr int kMonitorHeight = 1080;
// The page's colour, which no window of ours and no empty screen has.
constexpr int kPageRed = 30, kPageGreen = 144, kPageBlue = 255;

pid_t spawn(std::vector<std::string> const& arguments)
{
    // The pointers refer to the caller's strings, which outlive the call. The first must be a
    // path, as posix_spawn does not search PATH.
    std::vector<char*> argv;
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return child;
}

int run(std::vector<std::string> const& arguments)
{
    auto const child = spawn(arguments);
    // A status of -1 does not read as a normal exit, so a failed spawn returns -1, as does a child
    // ended by a signal.
    int status = -1;
    if (child > 0)
        ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Xvfb names its display on the descriptor it is given once it accepts clients, so nothing here guesses a number.
// It ends with this process, also when a time limit kills the test.
pid_t startVirtualDisplay(int monitors)
{
    // Made without close-on-exec, because the server has to inherit the write end whose number it
    // gets as -displayfd.
    int pipe[2];
    if (::pipe(pipe) != 0)
        return -1;
    // One X screen spans all the monitors side by side: three of them make 5760x1080x24.
    auto const size = std::to_string(kMonitorWidth * monitors) + "x" + std::to_string(kMonitorHeight) + "x24";
    auto const descriptor = std::to_string(pipe[1]);
    pid_t const parent = ::getpid();
    pid_t const server = ::fork();
    if (server == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, the signal would never come; the child then
        // has another parent and quits by itself.
        if (::getppid() != parent)
            ::_exit(1);
        ::close(pipe[0]);
        int const quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::execl(BRIDGE_XVFB, "Xvfb", "-displayfd", descriptor.c_str(), "-screen", "0", size.c_str(), "-noreset",
            "-nolisten", "tcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe[1]);
    std::string number;
    char byte = 0;
    // The parent has closed its write end, so a server that dies early ends the loop at end of
    // file instead of blocking it, and the number stays empty.
    while (server > 0 && ::read(pipe[0], &byte, 1) == 1 && byte != '\n')
        number.push_back(byte);
    ::close(pipe[0]);
    if (number.empty())
        return -1;
    g_display = ":" + number;
    // Both xrandr below and the QApplication later find the server through this variable.
    setenv("DISPLAY", g_display.c_str(), 1);
    for (int index = 0; monitors > 1 && index < monitors; ++index) {
        // The geometry is pixels/millimetres for each side, then the position: index 1 starts at x
        // 1920. Only the first monitor takes the real output; the others are defined without one.
        run({ BRIDGE_XRANDR, "--setmonitor", "M" + std::to_string(index),
            "1920/508x1080/286+" + std::to_string(index * kMonitorWidth) + "+0", index == 0 ? "screen" : "none" });
    }
    return server;
}

// Serves Qt events until the condition holds or the time is up. The condition is tried first, so
// one that already holds costs nothing. The deadline is checked only between tries, so a slow
// condition can overrun it.
bool pump(std::function<bool()> const& condition, std::chrono::milliseconds deadline = 30s)
{
    auto const end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

struct Pixel {
    // The -1 marks a pixel that could not be read. It never passes for the page's colour: red
    // would be 31 away from 30.
    int red = -1, green = -1, blue = -1;
    bool isPageColour() const
    {
        // Each channel may be off by up to 7, so red passes from 23 to 37.
        return std::abs(red - kPageRed) < 8 && std::abs(green - kPageGreen) < 8 && std::abs(blue - kPageBlue) < 8;
    }
};

// ffmpeg reads the X server's own pixels, whatever drew them.
Pixel screenPixel(QPoint point)
{
    // A fresh folder for each call means that a failed grab leaves no file, rather than an earlier
    // pixel to be read by mistake.
    QTemporaryDir folder;
    auto const file = folder.filePath(QStringLiteral("pixel.rgb")).toStdString();
    // ffmpeg takes the offset as part of the display name: point 2879,539 on display :5 is
    // ":5+2879,539".
    run({ BRIDGE_FFMPEG, "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "1x1", "-i",
        g_display + "+" + std::to_string(point.x()) + "," + std::to_string(point.y()), "-frames:v", "1", "-f",
        "rawvideo", "-pix_fmt", "rgb24", file });
    std::ifstream input(file, std::ios::binary);
    unsigned char rgb[3] = {};
    if (!input.read(reinterpret_cast<char*>(rgb), 3))
        return {};
    return { rgb[0], rgb[1], rgb[2] };
}

// Accepts connections and counts them: each load of the test page asks it for one image.
class LoadCounter {
public:
    LoadCounter()
    {
        // Listening has to begin before the thread starts, as accept would fail at once and end
        // the loop.
        m_port.listen();
        m_thread = std::thread([this] {
            for (;;) {
                int const client = ::accept(m_port.descriptor(), nullptr, nullptr);
                if (client < 0)
                    return;
                char buffer[4096];
                // The request is not parsed: every accepted connection counts as one load,
                // whatever it asks for.
                [[maybe_unused]] auto const got = ::recv(client, buffer, sizeof(buffer), 0);
                ++m_count;
                // The reply has no body and closes the connection, so a later load has to connect
                // again and is counted.
                constexpr char reply[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
                // The string's terminating zero is not sent, and MSG_NOSIGNAL keeps a browser that
                // has already hung up from ending the tests with SIGPIPE.
                [[maybe_unused]] auto const sent = ::send(client, reply, sizeof(reply) - 1, MSG_NOSIGNAL);
                ::close(client);
            }
        });
    }
    // The shutdown wakes the thread from its blocking accept with an error, which ends its loop;
    // without it the join would wait for good.
    ~LoadCounter()
    {
        ::shutdown(m_port.descriptor(), SHUT_RDWR);
        m_thread.join();
    }
    std::uint16_t port() const { return m_port.port(); }
    int count() const { return m_count; }

private:
    HeldPort m_port { SOCK_STREAM, false };
    // Atomic because the accepting thread writes it while the test reads it.
    std::atomic<int> m_count { 0 };
    std::thread m_thread;
};

// Ignores requests to open a link, so that no test starts a browser on the machine.
class QuietDesktop : public QtDesktop {
public:
    void openURL(QUrl const&) override { }
};

// The suites below are aliases of this fixture, and gtest names each suite after its alias, so a
// filter such as Monitors2.* picks the tests for one monitor count.
class FullscreenOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Affects only settings objects made afterwards, so it comes before any controller; the
        // user's own settings are neither read nor changed.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
        auto const webRoot = std::filesystem::path(m_resources.path().toStdString()) / "StudioWeb";
        std::filesystem::create_directories(webRoot);
        // The image is hidden but still fetched, which makes each load of the page countable. The
        // temporary stream closes at the end of the statement, so the page is complete on disk
        // before it is served.
        std::ofstream(webRoot / "output.html")
            << "<!doctype html><html><body style=\"margin:0;background:rgb(" << kPageRed << "," << kPageGreen << ","
            << kPageBlue << ")\"><img alt=\"\" src=\"http://127.0.0.1:" << m_loads.port()
            << "/load\" style=\"display:none\"></body></html>";
        m_services.resourceFolder = std::filesystem::path(m_resources.path().toStdString());
    }

    // Desktop and workspace are replaced here; anything else in m_services is passed on as the
    // test left it, so a test must change it before this call.
    std::unique_ptr<BridgeController> makeController()
    {
        BridgeSettings settings;
        settings.services.studioPort = m_studio.port();
        settings.services.oscControlPort = m_mediaServer.port();
        settings.services.oscFeedbackPort = 0;
        m_services.desktop = std::make_shared<QuietDesktop>();
        m_services.workspace = std::make_shared<bridge::testing::FixedWorkspace>();
        return std::make_unique<BridgeController>(settings, m_services);
    }

    static QList<QScreen*> screens() { return QGuiApplication::screens(); }

    static void pointAt(QScreen* screen)
    {
        auto const centre = screen->geometry().center();
        QCursor::setPos(centre);
        // The pointer is moved by the X server, so this waits until Qt reads the new position
        // back. The tests depend on it, as the pointer decides which monitor the output takes.
        pump([&] { return QCursor::pos() == centre; }, 5s);
    }

    bool showsPage(QScreen* screen) const
    {
        // The page is painted some time after the window opens, so the pixel is grabbed again and
        // again, for up to pump's default 30 seconds.
        return pump([&] { return screenPixel(screen->geometry().center()).isPageColour(); });
    }

    QTemporaryDir m_config;
    QTemporaryDir m_resources;
    LoadCounter m_loads;
    HeldPort m_studio { SOCK_STREAM, true };
    HeldPort m_mediaServer { SOCK_DGRAM, false };
    ControllerServices m_services;
};

using Monitors1 = FullscreenOutputTest;
using Monitors2 = FullscreenOutputTest;
using Monitors3 = FullscreenOutputTest;
using Any = FullscreenOutputTest;

} // namespace

TEST_F(Any, TheVirtualDisplayHasTheMonitorsAskedFor)
{
    // The other tests' geometry and pixel checks mean something only if Qt runs on this X server
    // and sees the monitors set up there.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_EQ(screens().size(), g_monitors);
}

TEST_F(Monitors1, OneMonitorOpensNoWindow)
{
    auto const controller = makeController();
    controller->openFullscreenOutput();
    EXPECT_EQ(controller->statusText(), QStringLiteral("Connect an external monitor to enable fullscreen output"));
    EXPECT_EQ(controller->fullscreenOutputWindow(), nullptr);
}

TEST_F(Monitors2, CoversTheMonitorThePointerIsNotOnAndMovesWithoutReloading)
{
    ASSERT_EQ(screens().size(), 2);
    auto const controller = makeController();
    pointAt(screens()[0]);
    controller->openFullscreenOutput();
    EXPECT_EQ(controller->statusText(), QStringLiteral("Fullscreen output active on the external monitor"));
    auto* window = controller->fullscreenOutputWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->geometry(), screens()[1]->geometry()) << "the whole frame, not the available area";
    EXPECT_TRUE(window->widget()->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(pump([&] { return m_loads.count() == 1; }));
    EXPECT_TRUE(showsPage(screens()[1])) << "the served page is on the second monitor";
    // Checked once without waiting, since the page has already been seen on the other monitor.
    EXPECT_FALSE(screenPixel(screens()[0]->geometry().center()).isPageColour());

    // The pointer is now on the output's own monitor, so the second call has to move the window to
    // the other one.
    pointAt(screens()[1]);
    controller->openFullscreenOutput();
    EXPECT_EQ(controller->statusText(), QStringLiteral("Fullscreen output moved to the external monitor"));
    EXPECT_EQ(controller->fullscreenOutputWindow(), window) << "the same window";
    EXPECT_EQ(window->geometry(), screens()[0]->geometry());
    EXPECT_TRUE(showsPage(screens()[0]));

    controller->closeFullscreenOutput();
    EXPECT_EQ(controller->statusText(), QStringLiteral("Fullscreen output off"));
    EXPECT_EQ(controller->fullscreenOutputWindow(), nullptr);
    // The X server may show the closed window a moment longer, so the change is waited for.
    EXPECT_TRUE(pump([&] { return !screenPixel(screens()[0]->geometry().center()).isPageColour(); }));
    controller->closeFullscreenOutput();
    EXPECT_EQ(controller->statusText(), QStringLiteral("Fullscreen output is already off"));

    // A move that had reloaded would have asked before this open does, so two loads now mean it did not.
    controller->openFullscreenOutput();
    EXPECT_TRUE(pump([&] { return m_loads.count() >= 2; })) << "close then open loads afresh";
    // A condition that never holds makes pump a half-second wait that still serves events, so a
    // late third load would be noticed.
    pump([] { return false; }, 500ms);
    EXPECT_EQ(m_loads.count(), 2);
}

TEST_F(Monitors2, APortChangeReloadsTheOutputFromTheNewPort)
{
    auto const controller = makeController();
    pointAt(screens()[0]);
    controller->openFullscreenOutput();
    ASSERT_NE(controller->fullscreenOutputWindow(), nullptr);
    ASSERT_TRUE(pump([&] { return m_loads.count() == 1; }));

    HeldPort newStudio(SOCK_STREAM, true);
    controller->setStudioPortText(QString::number(newStudio.port()));
    HeldPort newFeedback(SOCK_DGRAM, false);
    controller->setOscFeedbackPortText(QString::number(newFeedback.port()));
    // Let go before the ports are applied, so that the number is free when the controller comes to
    // use it.
    newFeedback.release();
    controller->applyNetworkPorts();
    ASSERT_TRUE(controller->running());
    EXPECT_TRUE(pump([&] { return m_loads.count() == 2; })) << "the page asked again, from the new server";
    // The counter's port has not changed, so a count of 2 shows only that the page loaded again;
    // the view's address shows from which server.
    EXPECT_EQ(controller->fullscreenOutputWindow()->view()->url().port(), newStudio.port());
    EXPECT_TRUE(showsPage(screens()[1]));
}

TEST_F(Monitors2, TheStudiosRequestIsAnsweredBeforeTheWindowOpens)
{
    // The request is answered off the main thread, so the number of screens is handed over as a
    // shared atomic.
    m_services.screenCount = std::make_shared<std::atomic<int>>(static_cast<int>(screens().size()));
    auto const controller = makeController();
    pointAt(screens()[0]);
    // Starts with the line break that ends the request line and finishes with the empty line that
    // ends the headers, so each request below adds only its first line.
    auto const origin = "\r\nOrigin: " + controller->address().toStdString() + "\r\n\r\n";
    // The main thread runs no events during the exchange, so the reply cannot have waited for the window.
    auto const reply = bridge::testing::exchange(m_studio.port(), "POST /api/fullscreen-output HTTP/1.1" + origin);
    EXPECT_EQ(bridge::testing::body(reply), "Fullscreen output requested");
    EXPECT_EQ(controller->fullscreenOutputWindow(), nullptr);
    // The window appears only once the main thread serves events again.
    ASSERT_TRUE(pump([&] { return controller->fullscreenOutputWindow() != nullptr; }));
    EXPECT_EQ(controller->fullscreenOutputWindow()->geometry(), screens()[1]->geometry());
    EXPECT_TRUE(showsPage(screens()[1]));

    bridge::testing::exchange(m_studio.port(), "POST /api/fullscreen-output/close HTTP/1.1" + origin);
    EXPECT_TRUE(pump([&] { return controller->fullscreenOutputWindow() == nullptr; }));
    EXPECT_EQ(controller->statusText(), QStringLiteral("Fullscreen output off"));
}

TEST_F(Monitors2, BringingTheControlWindowForwardPassesOverTheOutput)
{
    // Stands in for the control window. The output is a top-level window too, so showWindow has to
    // tell the two apart.
    QWindow control;
    control.setGeometry(100, 100, 400, 300);
    control.show();
    auto const controller = makeController();
    pointAt(screens()[0]);
    controller->openFullscreenOutput();
    ASSERT_NE(controller->fullscreenOutputWindow(), nullptr);
    controller->showWindow();
    EXPECT_TRUE(pump([&] { return QGuiApplication::focusWindow() == &control; }, 10s));
    EXPECT_NE(QGuiApplication::focusWindow(), controller->fullscreenOutputWindow()->widget()->windowHandle());
}

TEST_F(Monitors2, TheStandInOutputPageFillsTheScreenWithoutScrolling)
{
    // Replaces the flat test page with the one from the source tree, before the controller is
    // given m_services.
    m_services.resourceFolder = std::filesystem::path(BRIDGE_SOURCE_DIR) / "resources";
    auto const controller = makeController();
    pointAt(screens()[0]);
    controller->openFullscreenOutput();
    ASSERT_NE(controller->fullscreenOutputWindow(), nullptr);
    auto* page = controller->fullscreenOutputWindow()->view()->page();
    // Answers may come after the test has moved on, so they land in storage the callback itself keeps alive, and
    // a question is asked only once the last one was answered.
    struct Probe {
        bool waiting = false;
        QVariant answer;
    };
    auto const probe = std::make_shared<Probe>();
    // Gives null until the page and its single image have loaded, because sizes measured earlier
    // would be those of an unfinished layout.
    auto const script = QStringLiteral(
        "document.readyState == 'complete' && document.images.length == 1 && document.images[0].complete"
        " ? [document.scrollingElement.scrollWidth, document.scrollingElement.scrollHeight, innerWidth, innerHeight]"
        " : null");
    ASSERT_TRUE(pump([&] {
        if (!probe->waiting) {
            probe->waiting = true;
            page->runJavaScript(script, [probe](QVariant const& result) {
                probe->answer = result;
                probe->waiting = false;
            });
        }
        // An invalid or null answer means that the page is not ready, and the next round asks
        // again.
        return probe->answer.isValid() && !probe->answer.isNull();
    }));
    auto const measured = probe->answer;
    auto const sizes = measured.toList();
    ASSERT_EQ(sizes.size(), 4);
    EXPECT_EQ(sizes[2].toInt(), kMonitorWidth);
    EXPECT_EQ(sizes[3].toInt(), kMonitorHeight);
    // Content no larger than the viewport cannot scroll; a width of 1921 on the 1920 monitor would
    // fail.
    EXPECT_LE(sizes[0].toInt(), sizes[2].toInt()) << "no horizontal scrolling";
    EXPECT_LE(sizes[1].toInt(), sizes[3].toInt()) << "no vertical scrolling";
}

TEST_F(Monitors3, FollowsTheSystemsOrderOfMonitors)
{
    ASSERT_EQ(screens().size(), 3);
    auto const controller = makeController();
    pointAt(screens()[0]);
    controller->openFullscreenOutput();
    ASSERT_NE(controller->fullscreenOutputWindow(), nullptr);
    EXPECT_EQ(controller->fullscreenOutputWindow()->geometry(), screens()[1]->geometry());
    EXPECT_TRUE(showsPage(screens()[1]));

    // Monitors 0 and 1 are both without the pointer now. The first in Qt's list is expected,
    // though the window is already on 1.
    pointAt(screens()[2]);
    controller->openFullscreenOutput();
    EXPECT_EQ(controller->fullscreenOutputWindow()->geometry(), screens()[0]->geometry());
    EXPECT_TRUE(showsPage(screens()[0]));
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has removed its own options by now. The prefix is 11 characters long, so
    // "--monitors=3" gives 3.
    for (int index = 1; index < argc; ++index) {
        std::string const argument = argv[index];
        if (argument.starts_with("--monitors="))
            g_monitors = std::stoi(argument.substr(11));
    }
    // Started before the QApplication, which connects to the display as it is constructed.
    auto const server = startVirtualDisplay(g_monitors);
    if (server <= 0) {
        std::fprintf(stderr, "gui_tests: the virtual display did not start\n");
        return 1;
    }
    // Keeps Qt on X11 even when the surrounding session would make it choose another platform.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Qt WebEngine's sandbox refuses to run as root; only then is it switched off.
    if (::geteuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    // QSettings derives its file path from these two names, below the folder that SetUp redirects.
    QCoreApplication::setOrganizationName(QStringLiteral("Ruvoze"));
    QCoreApplication::setApplicationName(QStringLiteral("OrvandoRuvozeBridge"));
    // Qt WebEngine needs shared contexts, and the attribute has an effect only when set before the
    // application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int result = 1;
    {
        // The inner scope destroys the application, and with it the connection to the X server,
        // before that server is stopped; losing the display while Qt still runs would end the
        // process and lose the result.
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    return result;
}
