#include "BridgeController.h"

#include "FullscreenOutputWindow.h"
#include "QtDesktop.h"
#include "StudioWindow.h"
#include "http/HTTPServer.h"
#include "osc/OrvandoOSCClient.h"
#include "osc/OrvandoOSCFeedbackListener.h"
#include "support/NotificationHub.h"
#include "support/Text.h"
#include "video/SourceManager.h"
#include "vwx/VWXViewerExtractor.h"
#include "vwx/VectorworksViewerAvailability.h"
#include "vwx/Workspace.h"

#include <QDir>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QVariantMap>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>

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

// Written at once and flushed to the file, so a value that then fails to bind is still what the next start-up reads.
void storeSettings(std::initializer_list<std::pair<char const*, QVariant>> values)
{
    QSettings settings;
    for (auto const& [key, value] : values)
        settings.setValue(QLatin1String(key), value);
    settings.sync();
}

void storeSetting(char const* key, QVariant const& value)
{
    storeSettings({ { key, value } });
}

QString settingsFilePath()
{
    return QSettings().fileName();
}

// A bridge run unattended must say in its log (standard error, which the journal keeps) why it does not serve as set;
// the window's status line stays as short as it is.
void logProblem(QString const& text)
{
    std::fprintf(stderr, "orvando-ruvoze-bridge: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

template<typename T> void BridgeController::assign(T& field, T value, void (BridgeController::*changed)())
{
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(this->*changed)();
}

BridgeController::BridgeController(BridgeSettings settings, ControllerServices services, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_services(std::move(services))
{
    if (!m_services.makeServer)
        m_services.makeServer = [](HTTPServerConfig config) { return HTTPServer::create(std::move(config)); };
    if (!m_services.makeSyphonRuntime)
        m_services.makeSyphonRuntime = makeSystemSyphonRuntime;
    if (!m_services.makeSourceManager) {
        m_services.makeSourceManager = [runtime = m_services.makeSyphonRuntime](std::uint16_t port, std::string host) {
            return SourceManager::create(port, std::move(host), runtime());
        };
    }
    if (!m_services.workspace)
        m_services.workspace = std::make_shared<SystemWorkspace>(studioExecutableTable(), [] {
            char const* value = std::getenv("PATH");
            return std::string(value ? value : "");
        });
    if (!m_services.desktop)
        m_services.desktop = std::make_shared<QtDesktop>();
    if (!m_services.networkInterfaces)
        m_services.networkInterfaces = availableNetworkInterfaces;

    m_statusText = QStringLiteral("Starting bridge…");
    m_currentColumnText = QStringLiteral("Waiting for Orvando feedback");
    m_nextColumnText = QStringLiteral("Waiting for Orvando feedback");
    m_feedbackActivityText = QStringLiteral("No feedback packets received");
    m_suppressVectorworksViewerWarning = m_settings.suppressVectorworksViewerWarning;

    // Observers are delivered on the main thread through Qt's event loop.
    QPointer<BridgeController> guard(this);
    m_notifications = std::make_shared<NotificationHub>([guard](NotificationHub::Work work) {
        if (!guard)
            return;
        QMetaObject::invokeMethod(guard.data(), std::move(work), Qt::QueuedConnection);
    });

    m_networkInterfaces = m_services.networkInterfaces();
    if (m_networkInterfaces.empty() || m_networkInterfaces.front() != loopbackInterfaceChoice())
        m_networkInterfaces.insert(m_networkInterfaces.begin(), loopbackInterfaceChoice());
    auto const& chosen = bridge::selectedInterface(m_networkInterfaces, m_settings.networkInterfaceID.toStdString());
    m_studioPort = m_settings.studioPort;
    m_oscControlPort = m_settings.oscControlPort;
    m_oscFeedbackPort = m_settings.oscFeedbackPort;
    m_selectedInterfaceID = qt(chosen.id);
    m_playbackLayerName = m_settings.playbackLayerName;
    m_studioPortText = portText(m_studioPort);
    m_oscControlPortText = portText(m_oscControlPort);
    m_oscFeedbackPortText = portText(m_oscFeedbackPort);
    m_interfaceModel.update(m_networkInterfaces, chosen.id);

    if (m_services.resourceFolder) {
        std::error_code error;
        if (auto const webRoot = *m_services.resourceFolder / "StudioWeb";
            !std::filesystem::is_directory(webRoot, error))
            logProblem(QStringLiteral("the offline Studio folder %1 is missing; the Studio pages answer that it is "
                                      "not installed")
                           .arg(QString::fromStdString(webRoot.string())));
    }

    m_manager = makeSourceManager(chosen.address);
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

std::shared_ptr<SourceManager> BridgeController::makeSourceManager(std::string const& advertisedHost) const
{
    return m_services.makeSourceManager(static_cast<std::uint16_t>(m_studioPort), advertisedHost);
}

std::shared_ptr<HTTPServer> BridgeController::makeServer(std::string const& host)
{
    HTTPServerConfig config;
    config.port = static_cast<std::uint16_t>(m_studioPort);
    config.bindHost = host;
    config.sourceManager = m_manager;
    config.oscClient = std::make_shared<OrvandoOSCClient>(static_cast<std::uint16_t>(m_oscControlPort));
    m_feedbackListener = OrvandoOSCFeedbackListener::create(static_cast<std::uint16_t>(m_oscFeedbackPort));
    config.oscFeedback = m_feedbackListener;
    if (m_services.resourceFolder)
        config.webRoot = *m_services.resourceFolder / "StudioWeb";
    config.notifications = m_notifications;
    VWXViewerExtractor::Configuration extractor;
    extractor.mainScreenFrames = m_services.mainScreenFrames;
    config.vwxViewerExtractor = VWXViewerExtractor::create(std::move(extractor));
    config.screenCount = [screens = m_services.screenCount] { return screens ? screens->load() : 1; };
    // A settings value built in code may leave these unset; the server's defaults then hold.
    if (!m_settings.hostedStudioOrigin.isEmpty())
        config.hostedStudioOrigin = m_settings.hostedStudioOrigin.toStdString();
    if (m_settings.requestBudgetBytes > 0)
        config.requestBudgetBytes = static_cast<std::size_t>(m_settings.requestBudgetBytes);
    return m_services.makeServer(std::move(config));
}

void BridgeController::startServer()
{
    auto const& chosen = selectedInterface();
    if (auto const error = m_server->start()) {
        logProblem(QStringLiteral("cannot serve the Studio on %1:%2: %3; choose another interface or change %4 in %5")
                       .arg(qt(chosen.address))
                       .arg(m_studioPort)
                       .arg(QString::fromLocal8Bit(error.message().c_str()))
                       .arg(QLatin1String(kStudioPortKey))
                       .arg(settingsFilePath()));
        assign(m_running, false, &BridgeController::runningChanged);
        setStatusText(
            QStringLiteral("Could not use ") + qt(chosen.name) + QStringLiteral(" \u2014 ") + qt(chosen.address));
        return;
    }
    // Port 0 lets the system choose (tests do); from then on the bound port is the port in force.
    if (m_studioPort == 0 && m_server->port() != 0) {
        assign(m_studioPort, static_cast<int>(m_server->port()), &BridgeController::studioPortChanged);
        assign(m_studioPortText, portText(m_studioPort), &BridgeController::studioPortTextChanged);
        Q_EMIT addressChanged();
    }
    if (m_feedbackListener && !m_feedbackListener->isListening()) {
        auto const reason = m_feedbackListener->startError();
        logProblem(QStringLiteral("cannot listen for OSC feedback on 127.0.0.1:%1: %2; change %3 in %4")
                       .arg(m_oscFeedbackPort)
                       .arg(reason ? QString::fromLocal8Bit(reason.message().c_str()) : QStringLiteral("unknown"))
                       .arg(QLatin1String(kOSCFeedbackPortKey))
                       .arg(settingsFilePath()));
    }
    assign(m_running, true, &BridgeController::runningChanged);
    setStatusText(QStringLiteral("Offline Studio ready on ") + qt(chosen.name));
}

void BridgeController::refresh()
{
    m_sources = m_manager->allSources();
    m_sourceModel.update(m_sources);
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

void BridgeController::setStatusText(QString text)
{
    assign(m_statusText, std::move(text), &BridgeController::statusTextChanged);
}

void BridgeController::setStudioPortText(QString text)
{
    assign(m_studioPortText, std::move(text), &BridgeController::studioPortTextChanged);
}

void BridgeController::setOscControlPortText(QString text)
{
    assign(m_oscControlPortText, std::move(text), &BridgeController::oscControlPortTextChanged);
}

void BridgeController::setOscFeedbackPortText(QString text)
{
    assign(m_oscFeedbackPortText, std::move(text), &BridgeController::oscFeedbackPortTextChanged);
}

void BridgeController::setVectorworksViewerWarningVisible(bool visible)
{
    assign(m_vectorworksViewerWarningVisible, visible, &BridgeController::vectorworksViewerWarningVisibleChanged);
}

void BridgeController::setSuppressVectorworksViewerWarning(bool suppress)
{
    assign(m_suppressVectorworksViewerWarning, suppress, &BridgeController::suppressVectorworksViewerWarningChanged);
    storeSetting(kSuppressViewerWarningKey, suppress);
}

void BridgeController::selectNetworkInterface(QString const& id)
{
    if (id == m_selectedInterfaceID)
        return;
    auto const entry = std::find_if(m_networkInterfaces.begin(), m_networkInterfaces.end(),
        [wanted = id.toStdString()](NetworkInterfaceChoice const& choice) { return choice.id == wanted; });
    if (entry == m_networkInterfaces.end())
        return;
    auto const choice = *entry;
    m_server->stop();
    assign(m_selectedInterfaceID, qt(choice.id), &BridgeController::selectedInterfaceIDChanged);
    m_interfaceModel.update(m_networkInterfaces, choice.id);
    Q_EMIT addressChanged();
    storeSetting(kNetworkInterfaceKey, qt(choice.id));
    m_manager->setAdvertisedHost(choice.address);
    m_server = makeServer(choice.address);
    m_server->setPlaybackLayerName(m_playbackLayerName.toStdString());
    startServer();
    refresh();
}

void BridgeController::showPortsInForce()
{
    setStudioPortText(portText(m_studioPort));
    setOscControlPortText(portText(m_oscControlPort));
    setOscFeedbackPortText(portText(m_oscFeedbackPort));
}

void BridgeController::setPorts(std::uint16_t studio, std::uint16_t control, std::uint16_t feedback)
{
    assign(m_studioPort, int { studio }, &BridgeController::studioPortChanged);
    assign(m_oscControlPort, int { control }, &BridgeController::oscControlPortChanged);
    assign(m_oscFeedbackPort, int { feedback }, &BridgeController::oscFeedbackPortChanged);
    Q_EMIT addressChanged();
}

void BridgeController::applyNetworkPorts()
{
    auto const studio = validPort(m_studioPortText.toStdString());
    auto const control = validPort(m_oscControlPortText.toStdString());
    auto const feedback = validPort(m_oscFeedbackPortText.toStdString());
    if (!studio || !control || !feedback) {
        setStatusText(QStringLiteral("Ports must be whole numbers from 1024 to 65535"));
        showPortsInForce();
        return;
    }
    if (*studio == *control || *studio == *feedback || *control == *feedback) {
        setStatusText(QStringLiteral("Studio, OSC control and OSC feedback ports must be different"));
        return;
    }
    if (*studio == m_studioPort && *control == m_oscControlPort && *feedback == m_oscFeedbackPort) {
        setStatusText(QStringLiteral("Network ports are already active"));
        return;
    }

    m_server->stop();
    m_manager->stop();
    setPorts(*studio, *control, *feedback);
    storeSettings({ { kStudioPortKey, m_studioPort }, { kOSCControlPortKey, m_oscControlPort },
        { kOSCFeedbackPortKey, m_oscFeedbackPort } });
    auto const host = selectedInterface().address;
    m_manager = makeSourceManager(host);
    m_server = makeServer(host);
    m_server->setPlaybackLayerName(m_playbackLayerName.toStdString());
    m_manager->start();
    startServer();
    refresh();
}

void BridgeController::updatePlaybackLayerName(QString const& name)
{
    assign(m_playbackLayerName, name, &BridgeController::playbackLayerNameChanged);
    auto stored = qt(std::string(text::trimmed(name.toStdString())));
    if (stored.isEmpty())
        stored = QStringLiteral("Playback");
    storeSetting(kPlaybackLayerKey, stored);
    m_server->setPlaybackLayerName(stored.toStdString());
    m_server->requestPlaybackTime();
}

void BridgeController::copyAddress()
{
    m_services.desktop->setClipboardText(address());
    setStatusText(QStringLiteral("Bridge address copied"));
}

void BridgeController::openViewer()
{
    QUrl const studioURL(address() + QStringLiteral("/studio"));
    auto const size = studioWindowSize(m_services.desktop->primaryAvailableGeometry());
    auto const launched = [&] {
        std::optional<std::filesystem::path> browser;
        for (auto const identifier : kStudioBrowserIdentifiers) {
            if ((browser = m_services.workspace->applicationLocation(identifier)))
                break;
        }
        auto const dataFolder = m_services.desktop->userDataFolder();
        if (!browser || dataFolder.isEmpty())
            return false;
        auto const profile = studioProfileFolder(dataFolder);
        if (!QDir().mkpath(profile))
            return false;
        return m_services.desktop->startDetached(
            QString::fromStdString(browser->string()), studioBrowserArguments(studioURL, size, profile));
    }();
    if (launched) {
        setStatusText(QStringLiteral("Opening Studio window…"));
        return;
    }
    m_services.desktop->openURL(studioURL);
    setStatusText(QStringLiteral("Studio opened in the default browser"));
}

bool BridgeController::isInstalledViewer() const
{
    return VectorworksViewerAvailability::isInstalled(*m_services.workspace);
}

void BridgeController::refreshVectorworksViewerAvailability(bool showLaunchReminder)
{
    auto const installed = isInstalledViewer();
    assign(m_vectorworksViewerInstalled, installed, &BridgeController::vectorworksViewerInstalledChanged);
    if (installed)
        setVectorworksViewerWarningVisible(false);
    else if (showLaunchReminder)
        setVectorworksViewerWarningVisible(!m_suppressVectorworksViewerWarning);
}

void BridgeController::downloadVectorworksViewer()
{
    m_services.desktop->openURL(QUrl(qt(VectorworksViewerAvailability::downloadURL())));
    setStatusText(QStringLiteral("Vectorworks Viewer download page opened"));
}

void BridgeController::restartAfterVectorworksViewerDownload()
{
    auto const installed = isInstalledViewer();
    assign(m_vectorworksViewerInstalled, installed, &BridgeController::vectorworksViewerInstalledChanged);
    if (!installed) {
        setVectorworksViewerWarningVisible(true);
        setStatusText(QStringLiteral("Vectorworks Viewer is not installed yet"));
        return;
    }
    setVectorworksViewerWarningVisible(false);
    if (m_services.desktop->relaunchSelf()) {
        m_services.desktop->quit();
        return;
    }
    setStatusText(QStringLiteral("Viewer found, but the Studio could not restart"));
}

void BridgeController::openFullscreenOutput()
{
    auto const screens = m_services.desktop->screens();
    if (screens.size() < 2) {
        setStatusText(QStringLiteral("Connect an external monitor to enable fullscreen output"));
        return;
    }
    std::vector<QRect> frames;
    std::optional<std::size_t> primaryIndex;
    for (auto* screen : screens) {
        if (screen == m_services.desktop->primaryScreen())
            primaryIndex = frames.size();
        frames.push_back(screen->geometry());
    }
    auto const target = outputScreenIndex(frames, m_services.desktop->pointerPosition(), primaryIndex);
    if (!target) {
        setStatusText(QStringLiteral("Could not identify the external monitor"));
        return;
    }
    auto* screen = screens[static_cast<qsizetype>(*target)];
    if (m_fullscreenOutputWindow) {
        m_fullscreenOutputWindow->moveTo(screen);
        setStatusText(QStringLiteral("Fullscreen output moved to the external monitor"));
        return;
    }
    m_fullscreenOutputWindow
        = std::make_unique<FullscreenOutputWindow>(screen, QUrl(address() + QStringLiteral("/output?external=1")));
    setStatusText(QStringLiteral("Fullscreen output active on the external monitor"));
}

void BridgeController::closeFullscreenOutput()
{
    if (!m_fullscreenOutputWindow) {
        setStatusText(QStringLiteral("Fullscreen output is already off"));
        return;
    }
    m_fullscreenOutputWindow.reset();
    setStatusText(QStringLiteral("Fullscreen output off"));
}

void BridgeController::showWindow()
{
    m_services.desktop->bringControlWindowForward();
    Q_EMIT windowRequested();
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
