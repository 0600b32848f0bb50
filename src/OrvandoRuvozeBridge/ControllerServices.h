#pragma once

#include "SyphonRuntime.h"
#include "support/NetworkInterfaces.h"
#include "vwx/VWXImportSteps.h"
#include "vwx/Workspace.h"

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

class HTTPServer;
class SourceManager;
struct HTTPServerConfig;

/// What the controller asks of the desktop it runs on. The application uses `QtDesktop`; tests replace the parts
/// that would reach outside the test (a browser, the clipboard, quitting).
class Desktop {
public:
    virtual ~Desktop() = default;

    virtual void setClipboardText(QString const& text) = 0;
    /// Opens the URL in the user's default browser; the answer is not waited for.
    virtual void openURL(QUrl const& url) = 0;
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
};

using ServerFactory = std::function<std::shared_ptr<HTTPServer>(HTTPServerConfig)>;
using SyphonRuntimeFactory = std::function<std::unique_ptr<SyphonRuntime>()>;
using SourceManagerFactory
    = std::function<std::shared_ptr<SourceManager>(std::uint16_t port, std::string advertisedHost)>;

/// Everything the controller builds on, handed over by `main` (or a test) instead of being reached for.
struct ControllerServices {
    /// The application's own resources; absent when the program's share folder was not found.
    std::optional<std::filesystem::path> resourceFolder;
    /// The number of attached screens, kept current by the main thread and read on the HTTP queue without waiting.
    std::shared_ptr<std::atomic<int>> screenCount;
    /// The main screen's frames for the Viewer's window; called on the import queue.
    MainScreenFramesProvider mainScreenFrames;
    /// The system's interface list; asked once, at start-up.
    std::function<std::vector<NetworkInterfaceChoice>()> networkInterfaces = availableNetworkInterfaces;
    /// HTTPServer::create when absent.
    ServerFactory makeServer;
    /// SourceManager::create with `makeSyphonRuntime` when absent.
    SourceManagerFactory makeSourceManager;
    /// makeSystemSyphonRuntime when absent.
    SyphonRuntimeFactory makeSyphonRuntime;
    /// Finds the Vectorworks Viewer and the Studio's browsers; SystemWorkspace with the browser table when absent.
    std::shared_ptr<Workspace const> workspace;
    /// QtDesktop when absent.
    std::shared_ptr<Desktop> desktop;
};

} // namespace bridge
