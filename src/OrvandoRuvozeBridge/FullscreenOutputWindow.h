#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QUrl>

#include <cstddef>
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

/// A borderless, black window covering one whole screen with the Studio's output page as its only content.
/// Destroying it ends the page.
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

    QRect geometry() const;
    QWidget* widget() const;
    QWebEngineView* view() const { return m_view; }

private:
    void cover(QScreen* screen);
    void fullscreenAgain();

    std::unique_ptr<QWidget> m_window;
    QPointer<QScreen> m_screen;
    QWebEngineProfile* m_profile = nullptr;
    QWebEngineView* m_view = nullptr;
};

} // namespace bridge
