#pragma once

#include "ControllerServices.h"
#include "Eventually.h"
#include "HeldPort.h"
#include "QtDesktop.h"
#include "support/FileDescriptor.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace bridge::testing {

/// The real desktop for screens and processes; what would leave the test (browser, clipboard, quitting) is recorded.
class RecordingDesktop : public QtDesktop {
public:
    void setClipboardText(QString const& text) override { clipboard = text; }
    void openURL(QUrl const& url) override { openedURLs.push_back(url); }
    void openInDefaultBrowser(QUrl const& url, std::function<void(bool)> opened) override
    {
        openURL(url);
        opened(defaultBrowserOpens);
    }
    bool relaunchSelf() override
    {
        ++relaunches;
        return relaunchSucceeds;
    }
    void quit() override { ++quits; }
    void bringControlWindowForward() override { ++windowForwardRequests; }
    QString userDataFolder() const override { return dataFolder; }
    std::optional<QRect> primaryAvailableGeometry() const override { return availableGeometry; }
    /// The one offscreen screen, listed `screenCopies` times when set, so that a test can have an external monitor.
    QList<QScreen*> screens() const override
    {
        if (!screenCopies)
            return QtDesktop::screens();
        return QList<QScreen*>(*screenCopies, QtDesktop::primaryScreen());
    }

    QString clipboard;
    std::vector<QUrl> openedURLs;
    /// What the default browser's opener answers.
    bool defaultBrowserOpens = true;
    int relaunches = 0;
    bool relaunchSucceeds = true;
    int quits = 0;
    int windowForwardRequests = 0;
    QString dataFolder;
    std::optional<QRect> availableGeometry = QRect(0, 0, 1440, 875);
    std::optional<qsizetype> screenCopies;
};

/// Records what the controller asks of the output window, in place of a web view.
class RecordingOutputWindow : public OutputWindow {
public:
    struct Record {
        std::vector<QUrl> loads;
        int moves = 0;
        /// What the window says it covers; empty as while its monitor is gone.
        QString monitor = QStringLiteral("Recorded monitor");
        /// The controller's handler, for a test to call as the window would.
        std::function<void()> monitorChanged;
    };
    explicit RecordingOutputWindow(std::shared_ptr<Record> record)
        : m_record(std::move(record))
    {
    }
    void moveTo(QScreen*) override { ++m_record->moves; }
    void showURL(QUrl const& url) override { m_record->loads.push_back(url); }
    QString monitorName() const override { return m_record->monitor; }
    void setMonitorChangeHandler(std::function<void()> changed) override
    {
        m_record->monitorChanged = std::move(changed);
    }

private:
    std::shared_ptr<Record> m_record;
};

/// A workspace that knows exactly the applications it is given.
class FixedWorkspace : public Workspace {
public:
    explicit FixedWorkspace(std::map<std::string, std::filesystem::path, std::less<>> applications = {})
        : m_applications(std::move(applications))
    {
    }
    std::optional<std::filesystem::path> applicationLocation(std::string_view bundleIdentifier) const override
    {
        auto const found = m_applications.find(bundleIdentifier);
        if (found == m_applications.end())
            return std::nullopt;
        return found->second;
    }

private:
    std::map<std::string, std::filesystem::path, std::less<>> m_applications;
};

/// Whether a TCP connection to host:port is accepted now.
inline bool acceptsConnections(char const* host, std::uint16_t port)
{
    FileDescriptor const client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto const address = HeldPort::endpoint(host, port);
    return ::connect(client.get(), reinterpret_cast<sockaddr const*>(&address), sizeof(address)) == 0;
}

} // namespace bridge::testing
