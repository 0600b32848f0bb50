#include "FullscreenOutputWindow.h"

#include "X11WindowHints.h"

#include <QColor>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QObject>
#include <QPalette>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <utility>

namespace bridge {

namespace {

bool isX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Calls back, from the event loop, when the widget's native window has been made anew.
class NativeWindowWatcher : public QObject {
public:
    NativeWindowWatcher(QWidget& widget, std::function<void()> remade)
        : QObject(&widget)
        , m_remade(std::move(remade))
    {
        widget.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::WinIdChange)
            QMetaObject::invokeMethod(this, m_remade, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_remade;
};

} // namespace

std::optional<std::size_t> outputScreenIndex(
    std::vector<QRect> const& screens, std::optional<QPoint> pointer, std::optional<std::size_t> primaryIndex)
{
    std::optional<std::size_t> control;
    if (pointer) {
        for (std::size_t index = 0; index < screens.size() && !control; ++index) {
            if (screens[index].contains(*pointer))
                control = index;
        }
    }
    if (!control && primaryIndex && *primaryIndex < screens.size())
        control = primaryIndex;
    if (!control)
        return screens.empty() ? std::nullopt : std::optional<std::size_t>(0);
    for (std::size_t index = 0; index < screens.size(); ++index) {
        if (index != *control)
            return index;
    }
    return std::nullopt;
}

FullscreenOutputWindow::FullscreenOutputWindow(QScreen* screen, QUrl const& url)
    : m_window(std::make_unique<QWidget>(
        nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint))
{
    m_window->setWindowTitle(QStringLiteral("Orvando Derera Studio output"));
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, Qt::black);
    m_window->setPalette(palette);
    m_window->setAutoFillBackground(true);

    // An off-the-record profile of its own with no HTTP cache: every load asks the bridge afresh.
    m_profile = new QWebEngineProfile(m_window.get());
    m_profile->setHttpCacheType(QWebEngineProfile::NoCache);
    m_view = new QWebEngineView(m_window.get());
    auto* page = new QWebEnginePage(m_profile, m_view);
    page->setBackgroundColor(Qt::black);
    m_view->setPage(page);

    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view);

    // The show output stays on its monitor when the operator switches workspace on the control screen.
    keepOnEveryWorkspaceAndOffTheTaskbar(*m_window);
    // The web view makes Qt create the native window again once it renders; a Wayland window made anew has lost its
    // fullscreen request.
    if (!isX11())
        new NativeWindowWatcher(*m_window, [this] { fullscreenAgain(); });
    followMonitors();
    cover(screen);
    if (url.isValid())
        m_view->load(url);
}

FullscreenOutputWindow::~FullscreenOutputWindow()
{
    m_window->hide();
    // The page must go before the profile it was made with.
    delete m_view;
    m_view = nullptr;
}

void FullscreenOutputWindow::moveTo(QScreen* screen)
{
    auto const wasWaiting = std::exchange(m_waitingForMonitor, false);
    cover(screen);
    if (wasWaiting && m_monitorChanged)
        m_monitorChanged();
}

QString FullscreenOutputWindow::monitorName() const
{
    return m_waitingForMonitor ? QString() : m_monitorName;
}

void FullscreenOutputWindow::followMonitors()
{
    auto* context = m_window.get();
    QObject::connect(
        qGuiApp, &QGuiApplication::screenRemoved, context, [this](QScreen* gone) { monitorRemoved(gone); });
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, context, [this](QScreen* added) { monitorAdded(added); });
}

void FullscreenOutputWindow::monitorRemoved(QScreen* gone)
{
    // Left to Qt, the window would move to another screen and cover part of the operator's own monitor.
    if (gone != m_screen || m_waitingForMonitor)
        return;
    m_waitingForMonitor = true;
    QObject::disconnect(m_geometryWatch);
    m_window->hide();
    if (m_monitorChanged)
        m_monitorChanged();
}

void FullscreenOutputWindow::monitorAdded(QScreen* added)
{
    if (!m_waitingForMonitor || added->name() != m_monitorName)
        return;
    m_waitingForMonitor = false;
    cover(added);
    if (m_monitorChanged)
        m_monitorChanged();
}

void FullscreenOutputWindow::showFullScreenWithoutFocus()
{
    // QWidget::showFullScreen() would also ask for the focus, which this window refuses.
    m_window->setWindowState(
        (m_window->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized)) | Qt::WindowFullScreen);
    m_window->setVisible(true);
}

void FullscreenOutputWindow::fullscreenAgain()
{
    if (!m_window->isVisible() || !m_screen)
        return;
    m_window->setScreen(m_screen);
    m_window->setWindowState(Qt::WindowNoState);
    showFullScreenWithoutFocus();
}

void FullscreenOutputWindow::showURL(QUrl const& url)
{
    if (url.isValid())
        m_view->load(url);
}

void FullscreenOutputWindow::cover(QScreen* screen)
{
    if (screen != m_screen || !m_geometryWatch) {
        QObject::disconnect(m_geometryWatch);
        m_geometryWatch = QObject::connect(screen, &QScreen::geometryChanged, m_window.get(), [this, screen] {
            if (!m_waitingForMonitor && m_screen == screen)
                cover(screen);
        });
    }
    m_screen = screen;
    m_monitorName = screen->name();
    auto const frame = screen->geometry();
    if (!isX11()) {
        // Wayland compositors ignore a client's position: a fullscreen window goes to the output of the screen it
        // is given before it is mapped, so a move maps it again.
        if (m_window->isVisible() && m_window->screen() != screen)
            m_window->hide();
        m_window->setScreen(screen);
        m_window->setGeometry(frame);
        showFullScreenWithoutFocus();
        m_window->raise();
        return;
    }
    m_window->setGeometry(frame);
    if (auto* handle = m_window->windowHandle())
        handle->setScreen(screen);
    // Without a window manager showFullScreen() does not resize, so the window takes the screen's frame itself.
    m_window->show();
    m_window->setGeometry(frame);
    m_window->raise();
}

QRect FullscreenOutputWindow::geometry() const
{
    return m_window->geometry();
}

QWidget* FullscreenOutputWindow::widget() const
{
    return m_window.get();
}

} // namespace bridge
