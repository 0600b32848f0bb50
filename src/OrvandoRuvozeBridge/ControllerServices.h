#pragma once

#include "BridgeSettings.h"
#include "SyphonRuntime.h"
#include "platform/Workspace.h"
#include "services/BridgeServices.h"
#include "support/NetworkInterfaces.h"
#include "vwx/VWXImportSteps.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QScreen;

namespace bridge {

/// What the controller asks of the desktop it runs on. The application uses `QtDesktop`; tests replace the parts
/// that would reach outside the test (a browser, the clipboard, quitting).
class Desktop {
public:
    virtual ~Desktop() = default;

    virtual void setClipboardText(QString const& text) = 0;
    /// Opens the URL in the user's default browser; the answer is not waited for.
    virtual void openURL(QUrl const& url) = 0;
    /// Opens the URL in the user's default browser and calls `opened` once, on the main thread: false when the
    /// opener said that it could not open it.
    virtual void openInDefaultBrowser(QUrl const& url, std::function<void(bool)> opened)
    {
        openURL(url);
        opened(true);
    }
    /// Starts the program directly (no shell) and does not track it.
    virtual bool startDetached(QString const& program, QStringList const& arguments) = 0;
    /// Starts a browser directly and calls `started` once, on the main thread, when it is known whether the browser
    /// really started: it may refuse at once after being launched. Never ends the browser.
    virtual void startBrowser(QString const& program, QStringList const& arguments, std::function<void(bool)> started)
    {
        started(startDetached(program, arguments));
    }
    /// Starts a new instance of this program with this instance's arguments.
    virtual bool relaunchSelf() = 0;
    /// Ends the application through its event loop, after the current operation has returned.
    virtual void quit() = 0;
    /// Activates the application and brings its first window that can take the focus to the front.
    virtual void bringControlWindowForward() = 0;

    /// The folder for the user's application data (the browser profile lives below it); empty when unknown.
    virtual QString userDataFolder() const = 0;
    /// The primary screen's available geometry, absent without a screen.
    virtual std::optional<QRect> primaryAvailableGeometry() const = 0;
    virtual QList<QScreen*> screens() const = 0;
    virtual QScreen* primaryScreen() const = 0;
    /// The pointer in global coordinates, where the platform reports it (X11 does; on Wayland the middle of the
    /// control window's screen stands in).
    virtual std::optional<QPoint> pointerPosition() const = 0;
    /// Calls `located` once, on the main thread, when pointerPosition() tells where the operator works now: at once
    /// where the platform reports the pointer, on Wayland once the compositor said which output shows the control
    /// window.
    virtual void locatePointer(std::function<void()> located) { located(); }
};

/// The fullscreen output as the controller drives it; a borderless web view on the desktop, a fake in tests.
class OutputWindow {
public:
    virtual ~OutputWindow() = default;
    /// Covers another screen (or the same one again) and comes to the front; the page is not reloaded.
    virtual void moveTo(QScreen* screen) = 0;
    /// Loads the page from the address (again, when it is the same one), bypassing the HTTP cache.
    virtual void showURL(QUrl const& url) = 0;
    /// The name of the monitor the output covers; empty while that monitor is gone and the output waits, hidden.
    virtual QString monitorName() const = 0;
    /// Called on the main thread each time the output hides with its monitor or shows again on its return.
    virtual void setMonitorChangeHandler(std::function<void()> changed) = 0;
};

/// Shows the output page from the URL over the whole screen.
using OutputWindowFactory = std::function<std::unique_ptr<OutputWindow>(QScreen* screen, QUrl const& url)>;
using SyphonRuntimeFactory = std::function<std::unique_ptr<SyphonRuntime>()>;

/// Everything the controller builds on, handed over by `main` (or a test) instead of being reached for.
struct ControllerServices {
    /// The application's own resources; absent when the program's share folder was not found.
    std::optional<std::filesystem::path> resourceFolder;
    /// The number of attached screens, kept current by the main thread and read on the HTTP queue without waiting.
    std::shared_ptr<std::atomic<int>> screenCount;
    /// The main screen's frames for the Viewer's window; called on the import queue.
    MainScreenFramesProvider mainScreenFrames;
    /// The system's interface list; asked at start-up and again on each refresh.
    std::function<std::vector<NetworkInterfaceChoice>()> networkInterfaces = availableNetworkInterfaces;
    /// HTTPServer::create when absent.
    ServerFactory makeServer;
    /// SourceManager::create with `makeSyphonRuntime` when absent.
    SourceManagerFactory makeSourceManager;
    /// makeSystemSyphonRuntime when absent.
    SyphonRuntimeFactory makeSyphonRuntime;
    /// Where accepted settings are written; QSettingsStore when absent.
    std::shared_ptr<SettingsStore> settingsStore;
    /// The fullscreen output window on the desktop when absent.
    OutputWindowFactory makeOutputWindow;
    /// Finds the Vectorworks Viewer and the Studio's browsers; SystemWorkspace with the browser table when absent.
    std::shared_ptr<Workspace const> workspace;
    /// QtDesktop when absent.
    std::shared_ptr<Desktop> desktop;
};

/// The services with the system's parts in what was left absent: QtDesktop, SystemWorkspace with the browser table,
/// the system's frame-sharing runtime and interface list, QSettingsStore, the desktop's fullscreen output window.
ControllerServices withSystemDefaults(ControllerServices services);

/// What the core services are built with, from these services, posting the window requests to `notifications`.
ServiceEnvironment serviceEnvironment(
    ControllerServices const& services, std::shared_ptr<NotificationHub> notifications);

/// The screen the output goes to: the first that is not the one the user works on; null when there is none.
QScreen* outputScreen(Desktop const& desktop);

} // namespace bridge
