// The controller's services with the system's parts filled in, and the desktop questions several operations ask.
#include "ControllerServices.h"

#include "FullscreenOutputWindow.h"
#include "QtDesktop.h"
#include "StudioBrowser.h"
#include "SystemSyphonRuntime.h"
#include "video/SourceManager.h"

#include <QScreen>

#include <cstdlib>

namespace bridge {

ControllerServices withSystemDefaults(ControllerServices services)
{
    if (!services.makeSyphonRuntime)
        services.makeSyphonRuntime = makeSystemSyphonRuntime;
    if (!services.makeSourceManager) {
        // The lambda copies the runtime factory as it stands here, so that factory has to be
        // filled in first; an empty copy would throw std::bad_function_call when called. Each call
        // asks for a runtime for its own source manager.
        services.makeSourceManager = [runtime = services.makeSyphonRuntime](std::uint16_t port, std::string host) {
            return SourceManager::create(port, std::move(host), runtime());
        };
    }
    if (!services.workspace)
        services.workspace = std::make_shared<SystemWorkspace>(studioExecutableTable(), [] {
            // getenv gives null for an unset variable, and a std::string must not be built from
            // null.
            char const* value = std::getenv("PATH");
            return std::string(value ? value : "");
        });
    if (!services.desktop)
        services.desktop = std::make_shared<QtDesktop>();
    if (!services.networkInterfaces)
        services.networkInterfaces = availableNetworkInterfaces;
    if (!services.settingsStore)
        services.settingsStore = std::make_shared<QSettingsStore>();
    if (!services.makeOutputWindow) {
        services.makeOutputWindow
            = [](QScreen* screen, QUrl const& url) { return std::make_unique<QtOutputWindow>(screen, url); };
    }
    return services;
}

ServiceEnvironment serviceEnvironment(
    ControllerServices const& services, std::shared_ptr<NotificationHub> notifications)
{
    // The screen-count lambda holds its own share of the counter, so it can be called after
    // `services` is gone; with no counter it answers 1.
    return {
        .notifications = std::move(notifications),
        .screenCount = [screens = services.screenCount] { return screens ? screens->load() : 1; },
        .mainScreenFrames = services.mainScreenFrames,
        .makeServer = services.makeServer,
        .makeSourceManager = services.makeSourceManager,
        .makeFeedbackListener = {},
    };
}

QScreen* outputScreen(Desktop const& desktop)
{
    auto const screens = desktop.screens();
    std::vector<QRect> frames;
    std::optional<std::size_t> primaryIndex;
    for (auto* screen : screens) {
        // The index is taken before this screen's frame is appended, so for the second screen it
        // is 1.
        if (screen == desktop.primaryScreen())
            primaryIndex = frames.size();
        frames.push_back(screen->geometry());
    }
    auto const target = outputScreenIndex(frames, desktop.pointerPosition(), primaryIndex);
    // `frames` has the order of `screens`, so the index fits both. With two screens and the
    // pointer on the second, it is 0; with a single screen there is none.
    return target ? screens[static_cast<qsizetype>(*target)] : nullptr;
}

} // namespace bridge
