#pragma once

#include "ControlScreenProbe.h"
#include "ControllerServices.h"
#include "FullscreenOutputWindow.h"

#include <QPointer>
#include <QScreen>

#include <chrono>

namespace bridge {

/// How long a browser that fails at start-up takes to end at most: Chromium refusing to run as root ends within a
/// second, `flatpak run` needs a little longer to set up its sandbox first.
inline constexpr std::chrono::milliseconds kBrowserSettleTime { 3000 };
/// How long a compositor has to bring the control window forward before the bridge says it refused.
inline constexpr std::chrono::milliseconds kActivationWait { 1000 };

/// The controller's desktop on Qt: clipboard, default browser, processes, screens and pointer of this session.
class QtDesktop : public Desktop {
public:
    void setClipboardText(QString const& text) override;
    void openURL(QUrl const& url) override;
    /// Through xdg-open, whose status says whether it opened the URL; xdg-open still running after
    /// `kBrowserSettleTime` (it waits for some browsers) counts as opened.
    void openInDefaultBrowser(QUrl const& url, std::function<void(bool)> opened) override;
    bool startDetached(QString const& program, QStringList const& arguments) override;
    /// Started means still running after `kBrowserSettleTime`, or ended at once with status 0, as a browser does
    /// that hands the window to a copy of itself already running with that profile. On Wayland the browser is told
    /// to draw there; its messages go to a log file in its profile folder.
    void startBrowser(QString const& program, QStringList const& arguments, std::function<void(bool)> started) override;
    bool relaunchSelf() override;
    void quit() override;
    void bringControlWindowForward() override;

    QString userDataFolder() const override;
    std::optional<QRect> primaryAvailableGeometry() const override;
    QList<QScreen*> screens() const override;
    QScreen* primaryScreen() const override;
    std::optional<QPoint> pointerPosition() const override;
    void locatePointer(std::function<void()> located) override;

private:
    ControlScreenProbe m_probe;
    /// Where the compositor last said the control window is; null until it has, or when it did not say in time.
    QPointer<QScreen> m_controlScreen;
};

/// The fullscreen output on this desktop: a borderless web view over one screen.
class QtOutputWindow : public OutputWindow {
public:
    QtOutputWindow(QScreen* screen, QUrl const& url);

    void moveTo(QScreen* screen) override;
    void showURL(QUrl const& url) override;
    QString monitorName() const override { return m_window.monitorName(); }
    void setMonitorChangeHandler(std::function<void()> changed) override
    {
        m_window.setMonitorChangeHandler(std::move(changed));
    }

    FullscreenOutputWindow& window() { return m_window; }

private:
    FullscreenOutputWindow m_window;
};

} // namespace bridge
