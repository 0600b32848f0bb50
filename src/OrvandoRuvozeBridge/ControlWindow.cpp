#include "ControlWindow.h"

#include "BridgeController.h"

#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMetaObject>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickView>
#include <QSize>
#include <QUrl>

#include <cstdio>

namespace bridge {

namespace {

constexpr char kViewURL[] = "qrc:/OrvandoRuvozeBridge/ContentView.qml";
constexpr char kWindowTitle[] = "Orvando Derera Bridge";
constexpr QSize kDefaultSize { 760, 580 };
constexpr QSize kMinimumSize { 700, 520 };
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
    m_view->setMinimumSize(kMinimumSize);
    m_view->resize(kDefaultSize);
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->engine()->addImportPath(QStringLiteral("qrc:/"));
    m_view->setInitialProperties({
        { QStringLiteral("controller"), QVariant::fromValue(&controller) },
        { QStringLiteral("brandIconSource"), icon },
        { QStringLiteral("logoSource"), imageURL(resourceFolder, "Kelvara-logo.png") },
    });

    m_view->installEventFilter(this);
    connect(&controller, &BridgeController::windowRequested, this, &ControlWindow::bringForward);
}

ControlWindow::~ControlWindow() = default;

bool ControlWindow::show()
{
    m_view->setSource(QUrl(QString::fromLatin1(kViewURL)));
    if (m_view->status() != QQuickView::Ready) {
        for (auto const& error : m_view->errors())
            std::fprintf(stderr, "control window: %s\n", error.toString().toUtf8().constData());
        return false;
    }
    m_view->show();
    return true;
}

bool ControlWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The control window is the application: closing it ends the process, whatever other window is open.
    if (watched == m_view.get() && event->type() == QEvent::Close)
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void ControlWindow::bringForward()
{
    m_view->show();
    m_view->raise();
    m_view->requestActivate();
}

} // namespace bridge
