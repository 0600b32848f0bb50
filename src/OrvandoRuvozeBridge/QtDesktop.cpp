#include "QtDesktop.h"

#include "SingleInstance.h"
#include "StudioBrowser.h"
#include "X11WindowHints.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

namespace bridge {

namespace {

// Runs in the child between fork and exec. The bridge's own sockets (the Studio port's listener among them) are not
// all close-on-exec; a program that kept them would hold the Studio port after the bridge ended, and a bridge
// started afterwards could not serve it. (QProcess::startDetached() does not run this, hence start() below.)
void markDescriptorsCloseOnExec()
{
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    for (int descriptor = 3, last = static_cast<int>(::sysconf(_SC_OPEN_MAX)); descriptor < last; ++descriptor)
        ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
}

// Starts the program, not tracked afterwards, and calls `started` once on the main thread: true when it still runs
// after `kBrowserSettleTime` or ended with status 0 before. Its messages go to `outputFile` (appended), or nowhere
// when none is given, never into the bridge's own output.
void startWatched(
    QString const& program, QStringList const& arguments, QString const& outputFile, std::function<void(bool)> started)
{
    // Not parented and never destroyed while the program runs: destroying a QProcess ends its process, and a
    // browser must outlive the bridge. The object goes when the program ends.
    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardOutputFile(outputFile.isEmpty() ? QProcess::nullDevice() : outputFile, QIODevice::Append);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setChildProcessModifier(markDescriptorsCloseOnExec);
    auto const report = [decided = std::make_shared<bool>(false), started = std::move(started)](bool outcome) {
        if (std::exchange(*decided, true))
            return;
        started(outcome);
    };
    QObject::connect(process, &QProcess::errorOccurred, process, [process, report](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        report(false);
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process, [process, report](int code, QProcess::ExitStatus status) {
        report(status == QProcess::NormalExit && code == 0);
        process->deleteLater();
    });
    QTimer::singleShot(kBrowserSettleTime, process, [report] { report(true); });
    process->start();
}

// Wayland leaves it to the compositor whether a window may come forward, and one without the activation protocol
// never lets it: the log then says that the request was made and refused.
void reportRefusedActivation(QWindow& window)
{
    QTimer::singleShot(kActivationWait, &window, [window = QPointer<QWindow>(&window)] {
        if (window && !window->isActive()) {
            std::fprintf(stderr, "orvando-ruvoze-bridge: the compositor did not bring the control window forward\n");
            std::fflush(stderr);
        }
    });
}

bool isWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// The window the operator works in: shown, and the first that takes the focus (the output refuses it, as a
// borderless window cannot become key).
QWindow* controlWindow()
{
    for (auto* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->type() == Qt::Window
            && !window->flags().testFlag(Qt::WindowDoesNotAcceptFocus))
            return window;
    }
    return nullptr;
}

} // namespace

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

void QtDesktop::startBrowser(QString const& program, QStringList const& arguments, std::function<void(bool)> started)
{
    auto const platform = studioBrowserPlatformArguments(
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"), QGuiApplication::platformName());
    startWatched(program, arguments + platform, studioBrowserLogFile(arguments), std::move(started));
}

void QtDesktop::openInDefaultBrowser(QUrl const& url, std::function<void(bool)> opened)
{
    // xdg-open tells by its status whether it found a program that took the URL; Qt's own opener only tells
    // whether xdg-open started.
    auto const opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        opened(QDesktopServices::openUrl(url));
        return;
    }
    startWatched(opener, { url.toString(QUrl::FullyEncoded) }, QString(), std::move(opened));
}

bool QtDesktop::relaunchSelf()
{
    // The new bridge waits for this one to end instead of handing over to it as a second launch does. Like the
    // browser, the process object is never destroyed, so the new bridge outlives this one.
    auto* process = new QProcess;
    process->setProgram(QCoreApplication::applicationFilePath());
    process->setArguments(QCoreApplication::arguments().mid(1));
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kRelaunchVariable), QStringLiteral("1"));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setChildProcessModifier(markDescriptorsCloseOnExec);
    process->start();
    if (process->waitForStarted())
        return true;
    delete process;
    return false;
}

void QtDesktop::quit()
{
    // Queued, so the operation that asked returns before the event loop ends.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void QtDesktop::bringControlWindowForward()
{
    auto* window = controlWindow();
    if (!window)
        return;
    if (window->windowStates().testFlag(Qt::WindowMinimized))
        window->showNormal();
    activateOnCurrentWorkspace(*window);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        reportRefusedActivation(*window);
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
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return QCursor::pos();
    // Wayland does not tell a client where the pointer is outside its own windows, and the compositor chose the
    // control window's screen: the operator works there, so its middle stands in for the pointer.
    if (m_controlScreen && QGuiApplication::screens().contains(m_controlScreen.data()))
        return m_controlScreen->geometry().center();
    if (auto const* window = controlWindow(); window && window->screen())
        return window->screen()->geometry().center();
    return std::nullopt;
}

void QtDesktop::locatePointer(std::function<void()> located)
{
    m_controlScreen.clear();
    auto* window = controlWindow();
    // With one screen, or a window the compositor does not draw (minimized), there is nothing to ask.
    if (!isWayland() || QGuiApplication::screens().size() < 2 || !window || !window->isExposed()) {
        located();
        return;
    }
    m_probe.locate(*window, [this, located = std::move(located)](QScreen* screen) {
        m_controlScreen = screen;
        located();
    });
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
