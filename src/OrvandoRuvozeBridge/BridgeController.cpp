// The window's presenter: observable state, the operations of the window, and the one path that restarts the
// services (BridgeServices) and publishes what happened.
#include "BridgeController.h"

#include "FullscreenOutputWindow.h"
#include "QtDesktop.h"
#include "StudioWindow.h"
#include "ViewValues.h"
#include "services/FeedbackTexts.h"
#include "services/InterfaceChoice.h"
#include "services/ServiceProblems.h"
#include "support/NotificationHub.h"
#include "support/Text.h"
#include "vwx/VectorworksViewerAvailability.h"

#include <QDir>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cstdio>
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

// The journal keeps standard error; the window's status line stays as short as it is.
void logProblem(std::string const& text)
{
    std::fprintf(stderr, "orvando-ruvoze-bridge: %s\n", text.c_str());
    std::fflush(stderr);
}

} // namespace

BridgeController::BridgeController(BridgeSettings settings, ControllerServices services, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_services(std::move(services))
    , m_statusText(QStringLiteral("Starting bridge…"))
    , m_currentColumnText(QStringLiteral("Waiting for Orvando feedback"))
    , m_nextColumnText(QStringLiteral("Waiting for Orvando feedback"))
    , m_feedbackActivityText(QStringLiteral("No feedback packets received"))
    , m_playbackLayerName(m_settings.playbackLayerName)
    , m_studioPort(m_settings.studioPort)
    , m_oscControlPort(m_settings.oscControlPort)
    , m_oscFeedbackPort(m_settings.oscFeedbackPort)
    , m_suppressVectorworksViewerWarning(m_settings.suppressVectorworksViewerWarning)
{
    fillSystemDefaults(m_services);
    // Observers are delivered on the main thread through Qt's event loop.
    QPointer<BridgeController> guard(this);
    m_notifications = std::make_shared<NotificationHub>([guard](NotificationHub::Work work) {
        if (guard)
            QMetaObject::invokeMethod(guard.data(), std::move(work), Qt::QueuedConnection);
    });
    m_core = std::make_unique<BridgeServices>(ServiceEnvironment {
        .notifications = m_notifications,
        .screenCount = [screens = m_services.screenCount] { return screens ? screens->load() : 1; },
        .mainScreenFrames = m_services.mainScreenFrames,
        .makeServer = m_services.makeServer,
        .makeSourceManager = m_services.makeSourceManager,
        .makeFeedbackListener = {},
    });

    m_networkInterfaces = withLoopbackFirst(m_services.networkInterfaces());
    auto const selection = initialInterfaceSelection(m_networkInterfaces, m_settings.networkInterfaceID.toStdString());
    m_selectedInterfaceID = qt(selection.selectedID);
    m_awaitedInterfaceID = qt(selection.awaitedID);
    showPortsInForce();
    m_interfaceModel.update(m_networkInterfaces, m_selectedInterfaceID.toStdString());
    if (auto const problem = webRootProblem(serviceSettings().webRoot))
        logProblem(*problem);

    restart();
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

QUrl BridgeController::outputURL() const
{
    return QUrl(address() + QStringLiteral("/output?external=1"));
}

FullscreenOutputWindow* BridgeController::fullscreenOutputWindow() const
{
    auto* window = dynamic_cast<QtOutputWindow*>(m_outputWindow.get());
    return window ? &window->window() : nullptr;
}

ServiceSettings BridgeController::serviceSettings() const
{
    ServiceSettings settings;
    settings.studioPort = static_cast<std::uint16_t>(m_studioPort);
    settings.oscControlPort = static_cast<std::uint16_t>(m_oscControlPort);
    settings.oscFeedbackPort = static_cast<std::uint16_t>(m_oscFeedbackPort);
    settings.interfaceHost = selectedInterface().address;
    settings.playbackLayerName = m_playbackLayerName.toStdString();
    // A settings value built in code may leave these unset; the server's defaults then hold.
    if (!m_settings.hostedStudioOrigin.isEmpty())
        settings.hostedStudioOrigin = m_settings.hostedStudioOrigin.toStdString();
    if (m_settings.requestBudgetBytes > 0)
        settings.requestBudgetBytes = static_cast<std::size_t>(m_settings.requestBudgetBytes);
    if (m_services.resourceFolder)
        settings.webRoot = *m_services.resourceFolder / "StudioWeb";
    return settings;
}

void BridgeController::restart()
{
    publish(m_core->apply(serviceSettings()));
    showServicesState();
    reloadMovedOutput();
}

void BridgeController::reloadMovedOutput()
{
    // A page left at the old address would show a dead picture while the window reports success.
    if (!m_outputWindow || !m_running || m_outputWindowURL == outputURL())
        return;
    m_outputWindowURL = outputURL();
    m_outputWindow->showURL(m_outputWindowURL);
}

void BridgeController::publish(ServicesReport const& report)
{
    for (auto const& problem :
        serviceProblems(report, m_core->settings(), m_services.settingsStore->location().toStdString()))
        logProblem(problem);
    auto const& chosen = selectedInterface();
    // Port 0 lets the system choose (tests do); from then on the bound port is the port in force.
    if (report.studioPort != m_studioPort) {
        assign(m_studioPort, int { report.studioPort }, &BridgeController::studioPortChanged);
        assign(m_studioPortText, portText(m_studioPort), &BridgeController::studioPortTextChanged);
        Q_EMIT addressChanged();
    }
    assign(m_running, report.serving, &BridgeController::runningChanged);
    setStatusText(report.serving
            ? QStringLiteral("Offline Studio ready on ") + qt(chosen.name)
            : QStringLiteral("Could not use ") + qt(chosen.name) + QStringLiteral(" \u2014 ") + qt(chosen.address));
}

void BridgeController::refresh()
{
    followNetworkInterfaces();
    showServicesState();
}

void BridgeController::showServicesState()
{
    m_sources = m_core->sources();
    m_sourceModel.update(m_sources);
    assign(m_syphonAvailable, m_core->syphonAvailable(), &BridgeController::syphonAvailableChanged);
    auto const feedback = m_core->feedback();
    assign(m_oscFeedbackListening, feedback.listening, &BridgeController::oscFeedbackListeningChanged);
    if (auto const activity = bridge::feedbackActivityText(feedback.diagnostics))
        assign(m_feedbackActivityText, qt(*activity), &BridgeController::feedbackActivityTextChanged);
    if (auto const column = bridge::columnTexts(feedback.column)) {
        assign(m_currentColumnText, qt(column->current), &BridgeController::currentColumnTextChanged);
        assign(m_nextColumnText, qt(column->next), &BridgeController::nextColumnTextChanged);
    }
}

void BridgeController::followNetworkInterfaces()
{
    auto update
        = updatedInterfaceList(m_services.networkInterfaces(), selectedInterface(), m_awaitedInterfaceID.toStdString());
    if (update.list != m_networkInterfaces) {
        m_networkInterfaces = std::move(update.list);
        m_interfaceModel.update(m_networkInterfaces, m_selectedInterfaceID.toStdString());
        Q_EMIT networkInterfacesChanged();
    }
    if (!update.moveTo)
        return;
    m_awaitedInterfaceID.clear();
    logProblem("the stored network interface " + update.moveTo->id + " is up now; the Studio moves to "
        + update.moveTo->address);
    assign(m_selectedInterfaceID, qt(update.moveTo->id), &BridgeController::selectedInterfaceIDChanged);
    m_interfaceModel.update(m_networkInterfaces, update.moveTo->id);
    Q_EMIT addressChanged();
    restart();
}

void BridgeController::requestPlaybackTime()
{
    m_core->requestPlaybackTime();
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

void BridgeController::setSuppressVectorworksViewerWarning(bool suppress)
{
    assign(m_suppressVectorworksViewerWarning, suppress, &BridgeController::suppressVectorworksViewerWarningChanged);
    m_services.settingsStore->store({ { kSuppressViewerWarningKey, suppress } });
}

void BridgeController::selectNetworkInterface(QString const& id)
{
    auto const entry = std::find_if(m_networkInterfaces.begin(), m_networkInterfaces.end(),
        [wanted = id.toStdString()](NetworkInterfaceChoice const& choice) { return choice.id == wanted; });
    if (id == m_selectedInterfaceID || entry == m_networkInterfaces.end())
        return;
    m_awaitedInterfaceID.clear();
    assign(m_selectedInterfaceID, qt(entry->id), &BridgeController::selectedInterfaceIDChanged);
    m_interfaceModel.update(m_networkInterfaces, entry->id);
    Q_EMIT addressChanged();
    m_services.settingsStore->store({ { kNetworkInterfaceKey, m_selectedInterfaceID } });
    restart();
}

void BridgeController::showPortsInForce()
{
    setStudioPortText(portText(m_studioPort));
    setOscControlPortText(portText(m_oscControlPort));
    setOscFeedbackPortText(portText(m_oscFeedbackPort));
}

void BridgeController::setPorts(NetworkPorts ports)
{
    assign(m_studioPort, int { ports.studio }, &BridgeController::studioPortChanged);
    assign(m_oscControlPort, int { ports.oscControl }, &BridgeController::oscControlPortChanged);
    assign(m_oscFeedbackPort, int { ports.oscFeedback }, &BridgeController::oscFeedbackPortChanged);
    Q_EMIT addressChanged();
}

void BridgeController::applyNetworkPorts()
{
    NetworkPorts const inForce { static_cast<std::uint16_t>(m_studioPort), static_cast<std::uint16_t>(m_oscControlPort),
        static_cast<std::uint16_t>(m_oscFeedbackPort) };
    auto const change = assessPortChange(m_studioPortText.toStdString(), m_oscControlPortText.toStdString(),
        m_oscFeedbackPortText.toStdString(), inForce, m_running);
    if (change.verdict != PortChangeVerdict::Apply) {
        setStatusText(qt(std::string(portChangeRefusal(change.verdict))));
        if (change.verdict == PortChangeVerdict::NotWholeNumbers)
            showPortsInForce();
        return;
    }
    setPorts(change.ports);
    m_services.settingsStore->store({ { kStudioPortKey, m_studioPort }, { kOSCControlPortKey, m_oscControlPort },
        { kOSCFeedbackPortKey, m_oscFeedbackPort } });
    restart();
}

void BridgeController::updatePlaybackLayerName(QString const& name)
{
    assign(m_playbackLayerName, name, &BridgeController::playbackLayerNameChanged);
    auto stored = qt(std::string(text::trimmed(name.toStdString())));
    if (stored.isEmpty())
        stored = QStringLiteral("Playback");
    m_services.settingsStore->store({ { kPlaybackLayerKey, stored } });
    m_core->setPlaybackLayerName(stored.toStdString());
    m_core->requestPlaybackTime();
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
    auto const openInDefaultBrowser = [studioURL](BridgeController& controller) {
        controller.m_services.desktop->openInDefaultBrowser(
            studioURL, [guard = QPointer<BridgeController>(&controller)](bool opened) {
                if (guard) {
                    guard->setStatusText(opened ? QStringLiteral("Studio opened in the default browser")
                                                : QStringLiteral("Could not open the Studio in a browser"));
                }
            });
    };
    auto const dataFolder = m_services.desktop->userDataFolder();
    auto const profile = dataFolder.isEmpty() ? QString() : studioProfileFolder(dataFolder);
    auto const browser = profile.isEmpty() ? std::nullopt : findStudioBrowser(*m_services.workspace, profile);
    if (!browser || !QDir().mkpath(profile)) {
        openInDefaultBrowser(*this);
        return;
    }
    // A browser can be launched and still refuse to run (Chromium as root without --no-sandbox ends at once), so
    // the window is announced only once the browser is known to have started.
    m_services.desktop->startBrowser(browser->program,
        browser->leadingArguments + studioBrowserArguments(studioURL, size, profile),
        [controller = QPointer<BridgeController>(this), openInDefaultBrowser](bool started) {
            if (!controller)
                return;
            if (started)
                controller->setStatusText(QStringLiteral("Opening Studio window…"));
            else
                openInDefaultBrowser(*controller);
        });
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
    auto* screen = outputScreen(*m_services.desktop);
    if (!screen) {
        setStatusText(QStringLiteral("Could not identify the external monitor"));
        return;
    }
    if (m_outputWindow) {
        m_outputWindow->moveTo(screen);
        publishOutputState();
        setStatusText(QStringLiteral("Fullscreen output moved to the external monitor"));
        return;
    }
    m_outputWindowURL = m_running ? outputURL() : QUrl();
    m_outputWindow = m_services.makeOutputWindow(screen, outputURL());
    m_outputWindow->setMonitorChangeHandler([this] { publishOutputState(); });
    publishOutputState();
    setStatusText(QStringLiteral("Fullscreen output active on the external monitor"));
}

void BridgeController::closeFullscreenOutput()
{
    if (!m_outputWindow) {
        setStatusText(QStringLiteral("Fullscreen output is already off"));
        return;
    }
    m_outputWindow.reset();
    publishOutputState();
    setStatusText(QStringLiteral("Fullscreen output off"));
}

void BridgeController::publishOutputState()
{
    // The Studio asks the server whether the output is up; the window can hide with its monitor and come back.
    auto const monitor = m_outputWindow ? m_outputWindow->monitorName() : QString();
    if (auto const server = m_core->server())
        server->setFullscreenOutputActive(!monitor.isEmpty());
    auto text = !m_outputWindow ? QStringLiteral("Output off")
        : monitor.isEmpty()     ? QStringLiteral("Output hidden until its monitor returns")
                                : QStringLiteral("Output on ") + monitor;
    assign(m_outputText, std::move(text), &BridgeController::outputTextChanged);
    assign(m_outputOpen, m_outputWindow != nullptr, &BridgeController::outputOpenChanged);
}

void BridgeController::showWindow()
{
    m_services.desktop->bringControlWindowForward();
    Q_EMIT windowRequested();
}

QVariantList BridgeController::networkInterfacesForView() const
{
    return viewValues(m_networkInterfaces);
}

} // namespace bridge
