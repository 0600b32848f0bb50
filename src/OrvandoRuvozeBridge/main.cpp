#include "BridgeController.h"
#include "BridgeSettings.h"
#include "CommandLine.h"
#include "ControlWindow.h"
#include "DisplayCheck.h"
#include "SingleInstance.h"
#include "SystemSyphonRuntime.h"
#include "VideoPipelineSettings.h"
#include "support/DescriptorLimit.h"
#include "support/Guarded.h"

#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalSocket[2] = { -1, -1 };

void forwardSignal(int)
{
    char const byte = 1;
    [[maybe_unused]] auto const written = ::write(signalSocket[0], &byte, 1);
}

// Qt WebEngine's sandbox refuses to run as root; only then is it switched off.
void allowWebEngineAsRoot()
{
    if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
}

std::optional<std::filesystem::path> resourceFolder()
{
    std::error_code error;
    auto const searched = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / ".." / "share"
        / "orvando-ruvoze-bridge";
    auto const folder = std::filesystem::weakly_canonical(searched, error);
    if (error || !std::filesystem::is_directory(folder, error)) {
        std::fprintf(stderr,
            "orvando-ruvoze-bridge: the offline Studio folder was not found (searched %s); the Studio pages answer "
            "that it is not installed\n",
            (error ? searched : folder).lexically_normal().c_str());
        return std::nullopt;
    }
    return folder;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto const exitStatus = bridge::answerCommandLine(argc, argv))
        return *exitStatus;
    // One bridge per user and settings file: a later launch hands over to the running one and ends.
    auto instance = bridge::claimSingleInstance();
    if (instance.exitStatus)
        return *instance.exitStatus;

    // A viewer that goes away mid-reply must never end the process.
    std::signal(SIGPIPE, SIG_IGN);
    bridge::raiseDescriptorLimit();
    bridge::prepareDisplayPlatform();
    allowWebEngineAsRoot();

    QGuiApplication::setOrganizationName(QStringLiteral("Ruvoze"));
    QGuiApplication::setApplicationName(QStringLiteral("OrvandoRuvozeBridge"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Orvando Derera Bridge"));
    // The launcher entry's name: the Wayland app id, by which docks find the entry's icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("studio.ruvoze.OrvandoRuvozeBridge"));
    // The fullscreen output's web view shares its GL context with the rest of the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);

    // SIGINT and SIGTERM end the event loop from the main thread, not from inside the handler.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSocket) == 0) {
        auto* notifier = new QSocketNotifier(signalSocket[1], QSocketNotifier::Read, &application);
        QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
            char byte = 0;
            [[maybe_unused]] auto const count = ::read(signalSocket[1], &byte, 1);
            QCoreApplication::quit();
        });
        struct sigaction action { };
        action.sa_handler = forwardSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }

    // The HTTP queue reads the screen count without waiting on the main thread.
    auto screenCount = std::make_shared<std::atomic<int>>(static_cast<int>(QGuiApplication::screens().size()));
    auto const publishScreens
        = [screenCount] { screenCount->store(static_cast<int>(QGuiApplication::screens().size())); };
    QObject::connect(&application, &QGuiApplication::screenAdded, &application, publishScreens);
    QObject::connect(&application, &QGuiApplication::screenRemoved, &application, publishScreens);

    // The import queue asks for the main screen's frames; it reads the last ones published here.
    auto mainScreen = std::make_shared<bridge::Guarded<std::optional<bridge::MainScreenFrames>>>();
    auto const publishMainScreen = [mainScreen] {
        auto const* screen = QGuiApplication::primaryScreen();
        std::optional<bridge::MainScreenFrames> frames;
        if (screen) {
            auto const frame = [](QRect rect) {
                return bridge::ScreenFrame { double(rect.x()), double(rect.y()), double(rect.width()),
                    double(rect.height()) };
            };
            frames = bridge::mainScreenFramesFromTopLeft(frame(screen->geometry()), frame(screen->availableGeometry()));
        }
        mainScreen->withLocked([&](auto& stored) { stored = frames; });
    };
    publishMainScreen();
    QObject::connect(&application, &QGuiApplication::primaryScreenChanged, &application, publishMainScreen);
    if (auto* screen = QGuiApplication::primaryScreen())
        QObject::connect(screen, &QScreen::geometryChanged, &application, publishMainScreen);

    // Looked up once: a missing folder is said once.
    auto const resources = resourceFolder();
    bridge::ControllerServices services;
    services.resourceFolder = resources;
    services.screenCount = screenCount;
    services.mainScreenFrames = [mainScreen] { return mainScreen->snapshot(); };
    services.makeSyphonRuntime = [pipelines = bridge::readVideoPipelineSettings()] {
        return bridge::makeSystemSyphonRuntimeWithPipelines(pipelines);
    };
    bridge::BridgeController controller(bridge::readBridgeSettings(QSettings()), std::move(services));
    // Until the control window shows it, the one status line goes to the terminal that started the bridge.
    auto const printStatus = [&controller] {
        std::printf(
            "%s (%s)\n", controller.statusText().toUtf8().constData(), controller.address().toUtf8().constData());
        std::fflush(stdout);
    };
    printStatus();
    QObject::connect(&controller, &bridge::BridgeController::statusTextChanged, &application, printStatus);

    // Headless there is no window to show; the services run all the same.
    std::optional<bridge::ControlWindow> window;
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        window.emplace(controller, resources);
        if (!window->show())
            window.reset();
    }
    if (instance.lock) {
        instance.lock->listen(
            [&] {
                if (window)
                    controller.showWindow();
                return window.has_value();
            },
            [&] { return controller.address(); });
    }
    return QGuiApplication::exec();
}
