#include "BridgeController.h"

#include "BridgeSettings.h"
#include "VideoPipelineSettings.h"
#include "http/HTTPServer.h"
#include "osc/OrvandoOSCClient.h"
#include "osc/OrvandoOSCFeedbackListener.h"
#include "support/NotificationHub.h"
#include "support/Text.h"
#include "video/SourceManager.h"
#include "vwx/VWXViewerExtractor.h"
#include "vwx/VectorworksViewerAvailability.h"
#include "vwx/Workspace.h"

#include <QMetaObject>
#include <QPointer>
#include <QSettings>
#include <QVariantMap>

namespace bridge {

namespace {

QString qt(std::string const& text)
{
    return QString::fromStdString(text);
}

QString portText(int port)
{
    return QString::number(port);
}

} // namespace

template<typename T> void BridgeController::assign(T& field, T value, void (BridgeController::*changed)())
{
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(this->*changed)();
}

BridgeController::BridgeController(ControllerEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
    QSettings const settings;
    auto const stored = readBridgeSettings(settings);
    m_hostedStudioOrigin = stored.hostedStudioOrigin;
    m_requestBudgetBytes = stored.requestBudgetBytes;

    m_statusText = QStringLiteral("Starting bridge…");
    m_currentColumnText = QStringLiteral("Waiting for Orvando feedback");
    m_nextColumnText = QStringLiteral("Waiting for Orvando feedback");
    m_feedbackActivityText = QStringLiteral("No feedback packets received");
    m_suppressVectorworksViewerWarning = stored.suppressVectorworksViewerWarning;

    // Observers are delivered on the main thread through Qt's event loop.
    QPointer<BridgeController> guard(this);
    m_notifications = std::make_shared<NotificationHub>([guard](NotificationHub::Work work) {
        if (!guard)
            return;
        QMetaObject::invokeMethod(guard.data(), std::move(work), Qt::QueuedConnection);
    });

    m_networkInterfaces = availableNetworkInterfaces();
    auto const& chosen = bridge::selectedInterface(m_networkInterfaces, stored.networkInterfaceID.toStdString());
    m_studioPort = stored.studioPort;
    m_oscControlPort = stored.oscControlPort;
    m_oscFeedbackPort = stored.oscFeedbackPort;
    m_selectedInterfaceID = qt(chosen.id);
    m_playbackLayerName = stored.playbackLayerName;
    m_studioPortText = portText(m_studioPort);
    m_oscControlPortText = portText(m_oscControlPort);
    m_oscFeedbackPortText = portText(m_oscFeedbackPort);

    m_manager = SourceManager::create(
        static_cast<std::uint16_t>(m_studioPort), chosen.address, makeSystemSyphonRuntime(readVideoPipelineSettings()));
    m_server = makeServer(chosen.address);
    m_server->setPlaybackLayerName(m_playbackLayerName.toStdString());
    m_manager->start();
    startServer();
    refresh();

    m_refreshTimer.setInterval(1000);
    connect(&m_refreshTimer, &QTimer::timeout, this, &BridgeController::refresh);
    m_refreshTimer.start();
    m_playbackTimer.setInterval(250);
    connect(&m_playbackTimer, &QTimer::timeout, this, &BridgeController::requestPlaybackTime);
    m_playbackTimer.start();

    registerObservers();
    refreshVectorworksViewerAvailability(true);
}

BridgeController::~BridgeController()
{
    for (auto const token : m_observerTokens)
        m_notifications->removeObserver(token);
}

NetworkInterfaceChoice const& BridgeController::selectedInterface() const
{
    return bridge::selectedInterface(m_networkInterfaces, m_selectedInterfaceID.toStdString());
}

QString BridgeController::address() const
{
    return QStringLiteral("http://") + qt(selectedInterface().address) + QLatin1Char(':') + portText(m_studioPort);
}

std::shared_ptr<HTTPServer> BridgeController::makeServer(std::string const& host)
{
    HTTPServerConfig config;
    config.port = static_cast<std::uint16_t>(m_studioPort);
    config.bindHost = host;
    config.sourceManager = m_manager;
    config.oscClient = std::make_shared<OrvandoOSCClient>(static_cast<std::uint16_t>(m_oscControlPort));
    config.oscFeedback = OrvandoOSCFeedbackListener::create(static_cast<std::uint16_t>(m_oscFeedbackPort));
    if (m_environment.resourceFolder)
        config.webRoot = *m_environment.resourceFolder / "StudioWeb";
    config.notifications = m_notifications;
    VWXViewerExtractor::Configuration extractor;
    extractor.mainScreenFrames = m_environment.mainScreenFrames;
    config.vwxViewerExtractor = VWXViewerExtractor::create(std::move(extractor));
    config.screenCount = [screens = m_environment.screenCount] { return screens ? screens->load() : 1; };
    config.hostedStudioOrigin = m_hostedStudioOrigin.toStdString();
    config.requestBudgetBytes = static_cast<std::size_t>(m_requestBudgetBytes);
    return HTTPServer::create(std::move(config));
}

void BridgeController::startServer()
{
    auto const& chosen = selectedInterface();
    if (auto const error = m_server->start()) {
        assign(m_running, false, &BridgeController::runningChanged);
        assign(m_statusText,
            QStringLiteral("Could not use ") + qt(chosen.name) + QStringLiteral(" \u2014 ") + qt(chosen.address),
            &BridgeController::statusTextChanged);
        return;
    }
    assign(m_running, true, &BridgeController::runningChanged);
    assign(m_statusText, QStringLiteral("Offline Studio ready on ") + qt(chosen.name),
        &BridgeController::statusTextChanged);
}

void BridgeController::refresh()
{
    assign(m_sources, m_manager->allSources(), &BridgeController::sourcesChanged);
    assign(m_syphonAvailable, m_manager->syphonAvailable(), &BridgeController::syphonAvailableChanged);
    assign(m_oscFeedbackListening, m_server->oscFeedbackListening(), &BridgeController::oscFeedbackListeningChanged);

    auto const diagnostics = m_server->oscFeedbackDiagnostics();
    if (diagnostics.packetsReceived >= 1) {
        auto const last = diagnostics.lastAddress ? qt(*diagnostics.lastAddress) : QStringLiteral("unparsed OSC");
        assign(m_feedbackActivityText,
            QString::number(diagnostics.packetsReceived) + QStringLiteral(" packet(s) \u00B7 ") + last,
            &BridgeController::feedbackActivityTextChanged);
    }

    auto const column = m_server->currentColumnFeedback();
    if (!column)
        return;
    assign(m_currentColumnText, column->name ? qt(*column->name) : QStringLiteral("Unnamed column"),
        &BridgeController::currentColumnTextChanged);
    assign(m_nextColumnText, column->nextName ? qt(*column->nextName) : QStringLiteral("Waiting for next column name"),
        &BridgeController::nextColumnTextChanged);
}

void BridgeController::requestPlaybackTime()
{
    m_server->requestPlaybackTime();
}

void BridgeController::registerObservers()
{
    QPointer<BridgeController> guard(this);
    auto observe = [&](std::string_view name, void (BridgeController::*operation)()) {
        m_observerTokens.push_back(m_notifications->addObserver(std::string(name), [guard, operation] {
            if (guard)
                (guard.data()->*operation)();
        }));
    };
    observe(kShowBridgeWindowNotification, &BridgeController::showWindow);
    observe(kOpenFullscreenOutputNotification, &BridgeController::openFullscreenOutput);
    observe(kCloseFullscreenOutputNotification, &BridgeController::closeFullscreenOutput);
}

void BridgeController::showWindow()
{
    Q_EMIT windowRequested();
}

void BridgeController::openFullscreenOutput()
{
    // FIXME: The fullscreen output window is not built yet; the request is accepted and has no effect.
}

void BridgeController::closeFullscreenOutput()
{
}

void BridgeController::refreshVectorworksViewerAvailability(bool showLaunchReminder)
{
    auto const installed = VectorworksViewerAvailability::isInstalled(SystemWorkspace());
    assign(m_vectorworksViewerInstalled, installed, &BridgeController::vectorworksViewerInstalledChanged);
    auto const remind = showLaunchReminder
        && VectorworksViewerAvailability::shouldShowLaunchReminder(installed, m_suppressVectorworksViewerWarning);
    assign(m_vectorworksViewerWarningVisible, remind, &BridgeController::vectorworksViewerWarningVisibleChanged);
}

QVariantList BridgeController::sourcesForView() const
{
    QVariantList list;
    for (auto const& source : m_sources) {
        list.append(QVariantMap {
            { QStringLiteral("id"), qt(source.id) },
            { QStringLiteral("name"), qt(source.name) },
            { QStringLiteral("appName"), qt(source.appName) },
            { QStringLiteral("width"), static_cast<qlonglong>(source.width) },
            { QStringLiteral("height"), static_cast<qlonglong>(source.height) },
            { QStringLiteral("fps"), source.fps },
            { QStringLiteral("connected"), source.connected },
            { QStringLiteral("kind"), qt(source.kind) },
            { QStringLiteral("streamURL"), qt(source.streamURL) },
        });
    }
    return list;
}

QVariantList BridgeController::networkInterfacesForView() const
{
    QVariantList list;
    for (auto const& choice : m_networkInterfaces) {
        list.append(QVariantMap {
            { QStringLiteral("id"), qt(choice.id) },
            { QStringLiteral("name"), qt(choice.name) },
            { QStringLiteral("address"), qt(choice.address) },
        });
    }
    return list;
}

} // namespace bridge
