#include "QtDesktop.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMetaObject>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>

namespace bridge {

void QtDesktop::setClipboardText(QString const& text)
{
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void QtDesktop::openURL(QUrl const& url)
{
    QDesktopServices::openUrl(url);
}

bool QtDesktop::startDetached(QString const& program, QStringList const& arguments)
{
    return QProcess::startDetached(program, arguments);
}

bool QtDesktop::relaunchSelf()
{
    return QProcess::startDetached(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
}

void QtDesktop::quit()
{
    // Queued, so the operation that asked returns before the event loop ends.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void QtDesktop::bringControlWindowForward()
{
    // The output window refuses the focus, as a borderless window cannot become key; the control window is then the
    // first that can.
    for (auto* window : QGuiApplication::topLevelWindows()) {
        if (window->flags().testFlag(Qt::WindowDoesNotAcceptFocus) || window->type() == Qt::ToolTip
            || window->type() == Qt::Popup || !window->isVisible())
            continue;
        if (window->windowStates().testFlag(Qt::WindowMinimized))
            window->showNormal();
        window->raise();
        window->requestActivate();
        return;
    }
}

QString QtDesktop::userDataFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

std::optional<QRect> QtDesktop::primaryAvailableGeometry() const
{
    if (auto const* screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry();
    return std::nullopt;
}

QList<QScreen*> QtDesktop::screens() const
{
    return QGuiApplication::screens();
}

QScreen* QtDesktop::primaryScreen() const
{
    return QGuiApplication::primaryScreen();
}

std::optional<QPoint> QtDesktop::pointerPosition() const
{
    // Wayland does not tell a client where the pointer is outside its own windows; the offscreen platform has none.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    return QCursor::pos();
}

QtOutputWindow::QtOutputWindow(QScreen* screen, QUrl const& url)
    : m_window(screen, url)
{
}

void QtOutputWindow::moveTo(QScreen* screen)
{
    m_window.moveTo(screen);
}

void QtOutputWindow::showURL(QUrl const& url)
{
    m_window.showURL(url);
}

} // namespace bridge
