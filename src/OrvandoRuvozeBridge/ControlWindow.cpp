#include "ControlWindow.h"

#include "BridgeController.h"
#include "X11WindowHints.h"

#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMetaObject>
#include <QPoint>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QSize>
#include <QUrl>
#include <QtMath>

#include <cstdio>

namespace bridge {

namespace {

constexpr char kViewURL[] = "qrc:/OrvandoRuvozeBridge/ContentView.qml";
constexpr char kWindowTitle[] = "Orvando Derera Bridge";
// The window's place on the desktop, kept beside the settings as desktop programs keep theirs.
constexpr char kSizeKey[] = "ControlWindow/size";
constexpr char kPositionKey[] = "ControlWindow/position";
QColor const kBackground = QColor::fromRgbF(0.055f, 0.07f, 0.065f);

// A picture the view may show; an empty URL lets the view draw its stand-in without trying a missing file.
QUrl imageURL(std::optional<std::filesystem::path> const& resourceFolder, char const* fileName)
{
    if (!resourceFolder)
        return {};
    auto const path = QString::fromStdString((*resourceFolder / "images" / fileName).string());
    if (QImage(path).isNull())
        return {};
    return QUrl::fromLocalFile(path);
}

// A remembered place is used only while enough of the window would lie on a screen for the user to grab it.
bool isReachable(QRect const& window)
{
    constexpr int kGrabbable = 100;
    for (auto const* screen : QGuiApplication::screens()) {
        auto const area = screen->availableGeometry();
        auto const shared = area.intersected(window);
        if (shared.width() >= kGrabbable && shared.height() >= kGrabbable && window.top() >= area.top())
            return true;
    }
    return false;
}

} // namespace

ControlWindow::ControlWindow(BridgeController& controller, std::optional<std::filesystem::path> const& resourceFolder)
    : m_view(std::make_unique<QQuickView>())
{
    // A desktop style that takes the view's dark palette; chosen before the view imports any control.
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    auto const icon = imageURL(resourceFolder, "ruvoze-icon.png");
    if (!icon.isEmpty())
        QGuiApplication::setWindowIcon(QIcon(icon.toLocalFile()));

    m_view->setTitle(QString::fromLatin1(kWindowTitle));
    m_view->setColor(kBackground);
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->engine()->addImportPath(QStringLiteral("qrc:/"));
    m_view->setInitialProperties({
        { QStringLiteral("controller"), QVariant::fromValue(&controller) },
        { QStringLiteral("brandIconSource"), icon },
        { QStringLiteral("logoSource"), imageURL(resourceFolder, "Kelvara-logo.png") },
    });

    m_view->installEventFilter(this);
    connect(&controller, &BridgeController::windowRequested, this, &ControlWindow::bringForward);
    m_placeKeeper.setSingleShot(true);
    m_placeKeeper.setInterval(300);
    connect(&m_placeKeeper, &QTimer::timeout, this, &ControlWindow::rememberPlace);
}

// Ended by a signal or by the session, the window is never closed; its place is kept all the same.
ControlWindow::~ControlWindow()
{
    rememberPlace();
}

bool ControlWindow::show()
{
    m_view->setSource(QUrl(QString::fromLatin1(kViewURL)));
    if (m_view->status() != QQuickView::Ready) {
        for (auto const& error : m_view->errors())
            std::fprintf(stderr, "control window: %s\n", error.toString().toUtf8().constData());
        return false;
    }
    placeWindow();
    m_view->show();
    m_shown = true;
    return true;
}

// The view declares the sizes its layout needs: the default shows three whole source rows, the minimum one.
void ControlWindow::placeWindow()
{
    auto const* root = m_view->rootObject();
    QSize const minimum(root->property("minimumWidth").toInt(), root->property("minimumHeight").toInt());
    QSize const natural(qCeil(root->implicitWidth()), qCeil(root->implicitHeight()));
    m_view->setMinimumSize(minimum);

    QSettings const settings;
    auto const remembered = settings.value(QLatin1String(kSizeKey)).toSize();
    auto const size = (remembered.isValid() ? remembered : natural).expandedTo(minimum);
    m_view->resize(size);
    if (auto const position = settings.value(QLatin1String(kPositionKey)); position.isValid()) {
        if (QRect const window(position.toPoint(), size); isReachable(window))
            m_view->setPosition(window.topLeft());
    }
}

void ControlWindow::rememberPlace() const
{
    if (!m_shown)
        return;
    QSettings settings;
    settings.setValue(QLatin1String(kSizeKey), m_view->size());
    settings.setValue(QLatin1String(kPositionKey), m_view->position());
    settings.sync();
}

bool ControlWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The control window is the application: closing it ends the process, whatever other window is open.
    if (watched == m_view.get() && m_shown && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        m_placeKeeper.start();
    if (watched == m_view.get() && event->type() == QEvent::Close) {
        rememberPlace();
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void ControlWindow::bringForward()
{
    m_view->show();
    activateOnCurrentWorkspace(*m_view);
}

} // namespace bridge
