#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWebEngineProfile;
class QWebEngineView;
class QWidget;

namespace bridge {

/// The screen for the output, by index into `screens` (in the system's order): the first screen that is not the
/// one the user works on. That control screen is the first holding the pointer, else the primary screen; with
/// neither, the output takes the first screen. Absent when every screen is the control screen.
std::optional<std::size_t> outputScreenIndex(
    std::vector<QRect> const& screens, std::optional<QPoint> pointer, std::optional<std::size_t> primaryIndex);

/// A borderless, black window covering one whole screen with the Studio's output page as its only content. It keeps
/// to its monitor: refitted when the monitor's geometry changes, hidden while the monitor is gone, shown again over
/// it when a monitor of that name returns. Destroying it ends the page.
class FullscreenOutputWindow {
public:
    /// Shows the window over the screen's full geometry and loads the page, bypassing the HTTP cache.
    FullscreenOutputWindow(QScreen* screen, QUrl const& url);
    ~FullscreenOutputWindow();
    FullscreenOutputWindow(FullscreenOutputWindow const&) = delete;
    FullscreenOutputWindow& operator=(FullscreenOutputWindow const&) = delete;

    /// Covers another screen (or the same one again) and comes to the front; the page is not reloaded.
    void moveTo(QScreen* screen);
    /// Loads the page from another address, bypassing the HTTP cache; an invalid URL changes nothing.
    void showURL(QUrl const& url);
    /// The name of the monitor the output covers; empty while that monitor is gone and the output waits for it.
    QString monitorName() const;
    /// Called, on the main thread, each time the output hides with its monitor or shows again on its return.
    void setMonitorChangeHandler(std::function<void()> changed) { m_monitorChanged = std::move(changed); }

    QRect geometry() const;
    QWidget* widget() const;
    QWebEngineView* view() const { return m_view; }

private:
    void cover(QScreen* screen);
    void showFullScreenWithoutFocus();
    void fullscreenAgain();
    void followMonitors();
    void monitorRemoved(QScreen* gone);
    void monitorAdded(QScreen* added);

    std::unique_ptr<QWidget> m_window;
    QPointer<QScreen> m_screen;
    /// The monitor the output belongs to, by name, so that it is known again when it returns.
    QString m_monitorName;
    bool m_waitingForMonitor = false;
    QMetaObject::Connection m_geometryWatch;
    std::function<void()> m_monitorChanged;
    QWebEngineProfile* m_profile = nullptr;
    QWebEngineView* m_view = nullptr;
};

} // namespace bridge
