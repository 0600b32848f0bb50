// The window's presenter: observable state, the operations of the window, and the one path that restarts the
// services (BridgeServices) and publishes what happened.
#include "BridgeController.h"

#include "FeedbackTexts.h"
#include "InterfaceChoice.h"
#include "QtDesktop.h"
#include "ServiceProblems.h"
#include "StudioLaunch.h"
#include "support/Text.h"
#include "vwx/VectorworksViewerAvailability.h"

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

// `m_core` and `m_output` are built from `m_services`, so it must be declared before them: members
// are initialised in declaration order, whatever the order written here.
BridgeController::BridgeController(BridgeSettings settings, ControllerServices services, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_services(withSystemDefaults(std::move(services)))
    , m_statusText(QStringLiteral("Starting bridge…"))
    , m_currentColumnText(QStringLiteral("Waiting for Orvando feedback"))
    , m_nextColumnText(QStringLiteral("Waiting for Orvando feedback"))
    , m_feedbackActivityText(QStringLiteral("No feedback packets received"))
    , m_notifications(this)
    , m_core(std::make_unique<BridgeServices>(serviceEnvironment(m_services, m_notifications.hub())))
    , m_output(m_services.desktop, m_services.makeOutputWindow)
{
    // Must precede the first `restart`, which hands these settings to the services.
    if (m_services.resourceFolder)
        m_settings.services.webRoot = *m_services.resourceFolder / "StudioWeb";

    auto const list = withLoopbackFirst(m_services.networkInterfaces());
    // The selection can also name an interface to wait for; `followNetworkInterfaces` moves to it
    // later.
    auto const selection = initialInterfaceSelection(list, m_settings.networkInterfaceID);
    m_awaitedInterfaceID = qt(selection.awaitedID);
    m_interfaceModel.update(list, selection.selectedID);
    showSelected(bridge::selectedInterface(list, selection.selectedID));
    showPortsInForce();
    if (auto const problem = webRootProblem(m_settings.services.webRoot))
        logProblem(*problem);

    // The services are started before the timers and observers, so the first refresh finds their
    // state already published.
    restart();
    m_refreshTimer.setInterval(1000);
    connect(&m_refreshTimer, &QTimer::timeout, this, &BridgeController::refresh);
    m_refreshTimer.start();
    m_playbackTimer.setInterval(250);
    // Four requests a second, apart from the one-second refresh.
    connect(&m_playbackTimer, &QTimer::timeout, this, &BridgeController::requestPlaybackTime);
    m_playbackTimer.start();
    registerObservers();
    // Only this call asks for the launch reminder, so the stored suppression is consulted at
    // start-up.
    refreshVectorworksViewerAvailability(true);
}

BridgeController::~BridgeController() = default;

// Looked up by identifier in the model's current rows. The result is a reference, so do not hold
// it across an update of the model.
NetworkInterfaceChoice const& BridgeController::selectedInterface() const
{
    return bridge::selectedInterface(m_interfaceModel.rows(), m_selectedInterfaceID.toStdString());
}

QString BridgeController::address() const
{
    return QStringLiteral("http://") + qt(selectedInterface().address) + QLatin1Char(':') + portText(studioPort());
}

QUrl BridgeController::outputURL() const
{
    return QUrl(address() + QStringLiteral("/output?external=1"));
}

// Null both when no output is open and when the window is of another kind than `QtOutputWindow`,
// since the cast then fails.
FullscreenOutputWindow* BridgeController::fullscreenOutputWindow() const
{
    auto* window = dynamic_cast<QtOutputWindow*>(m_output.window());
    return window ? &window->window() : nullptr;
}

// The order matters. `publish` first sets the ports and the running flag, from which the output's
// URL and state are then taken; the output state goes last, so that the server now in use learns
// whether an output is showing.
void BridgeController::restart()
{
    publish(m_core->apply(m_settings.services));
    showServicesState();
    m_output.followRestart(outputURL(), m_running);
    publishOutputState();
}

void BridgeController::publish(ServicesReport const& report)
{
    for (auto const& problem :
        serviceProblems(report, m_core->settings(), m_services.settingsStore->location().toStdString()))
        logProblem(problem);
    // The ports in force: the bound ones (port 0 lets the system choose, as tests do), or those the services went back
    // to; the fields keep a refused port, so that Apply tries it again.
    auto const& inForce = m_core->settings();
    // Compared before `setPorts` overwrites the old value. If port 0 was asked for and 50123 was
    // bound, the two differ and the field is changed to 50123; after a refusal it keeps what was
    // typed.
    auto const boundChosen = report.studioPort != studioPort() && !report.refused;
    setPorts({ inForce.studioPort, inForce.oscControlPort, inForce.oscFeedbackPort });
    if (boundChosen)
        setStudioPortText(portText(studioPort()));
    assign(m_running, report.serving, &BridgeController::runningChanged);
    // Comes after `setPorts` and the running flag, so whoever reacts to the new status reads
    // matching values.
    setStatusText(qt(studioStatusText(report, selectedInterface())));
    assign(m_serviceProblemText, qt(bindProblemText(report, inForce)), &BridgeController::serviceProblemTextChanged);
}

void BridgeController::refresh()
{
    followNetworkInterfaces();
    showServicesState();
}

// Copies the services' current state into the properties, both after a restart and on each refresh
// tick.
void BridgeController::showServicesState()
{
    m_sources = m_core->sources();
    m_sourceModel.update(m_sources);
    assign(m_syphonAvailable, m_core->syphonAvailable(), &BridgeController::syphonAvailableChanged);
    auto const feedback = m_core->feedback();
    assign(m_oscFeedbackListening, feedback.listening, &BridgeController::oscFeedbackListeningChanged);
    // Without a value the previous text stays, so the starting texts about waiting and missing
    // packets remain until there is something to show.
    if (auto const activity = bridge::feedbackActivityText(feedback.diagnostics))
        assign(m_feedbackActivityText, qt(*activity), &BridgeController::feedbackActivityTextChanged);
    if (auto const column = bridge::columnTexts(feedback.column)) {
        assign(m_currentColumnText, qt(column->current), &BridgeController::currentColumnTextChanged);
        assign(m_nextColumnText, qt(column->next), &BridgeController::nextColumnTextChanged);
    }
}

// Keeps the list current and makes the one move to an awaited interface. Without a move nothing
// restarts.
void BridgeController::followNetworkInterfaces()
{
    auto update
        = updatedInterfaceList(m_services.networkInterfaces(), selectedInterface(), m_awaitedInterfaceID.toStdString());
    m_interfaceModel.update(update.list, m_selectedInterfaceID.toStdString());
    if (!update.moveTo)
        return;
    // Cleared so that the move happens once. Nothing is written to the store, since the choice
    // being followed is the stored one.
    m_awaitedInterfaceID.clear();
    logProblem("the stored network interface " + update.moveTo->id + " is up now; the Studio moves to "
        + update.moveTo->address);
    showSelected(*update.moveTo);
    restart();
}

void BridgeController::requestPlaybackTime()
{
    m_core->requestPlaybackTime();
}

void BridgeController::registerObservers()
{
    // Delivered only while this controller lives, and removed with it.
    m_notifications.observe(kShowBridgeWindowNotification, [this] { showWindow(); });
    m_notifications.observe(kOpenFullscreenOutputNotification, [this] { openFullscreenOutput(); });
    m_notifications.observe(kCloseFullscreenOutputNotification, [this] { closeFullscreenOutput(); });
}

void BridgeController::setSuppressVectorworksViewerWarning(bool suppress)
{
    assign(m_settings.suppressVectorworksViewerWarning, suppress,
        &BridgeController::suppressVectorworksViewerWarningChanged);
    m_services.settingsStore->store({ { kSuppressViewerWarningKey, suppress } });
}

// Takes effect only for another interface that is in the list; an unknown identifier or the
// current one causes no restart. A choice made here also ends the wait for the stored interface.
void BridgeController::selectNetworkInterface(QString const& id)
{
    auto const& list = m_interfaceModel.rows();
    auto const entry = std::find_if(list.begin(), list.end(),
        [wanted = id.toStdString()](NetworkInterfaceChoice const& choice) { return choice.id == wanted; });
    if (id == m_selectedInterfaceID || entry == list.end())
        return;
    m_awaitedInterfaceID.clear();
    m_settings.networkInterfaceID = entry->id;
    // Passed as a copy because `showSelected` updates the model whose row `entry` points into. It
    // must also run before the store, which writes the identifier it sets.
    showSelected(NetworkInterfaceChoice(*entry));
    m_services.settingsStore->store({ { kNetworkInterfaceKey, m_selectedInterfaceID } });
    restart();
}

// Changes the settings in memory, the selected identifier and the model together. It neither
// stores nor restarts: the services use the new host only after the caller's `restart`.
void BridgeController::showSelected(NetworkInterfaceChoice const& choice)
{
    m_settings.services.interfaceHost = choice.address;
    assign(m_selectedInterfaceID, qt(choice.id), &BridgeController::selectedInterfaceIDChanged);
    m_interfaceModel.update(m_interfaceModel.rows(), choice.id);
    Q_EMIT addressChanged();
}

void BridgeController::showPortsInForce()
{
    setStudioPortText(portText(studioPort()));
    setOscControlPortText(portText(oscControlPort()));
    setOscFeedbackPortText(portText(oscFeedbackPort()));
}

// Sets the ports in force, not the text fields, which are kept apart so that a refused entry can
// stay visible. The address is announced even if no port changed.
void BridgeController::setPorts(NetworkPorts ports)
{
    auto& services = m_settings.services;
    assign(services.studioPort, ports.studio, &BridgeController::studioPortChanged);
    assign(services.oscControlPort, ports.oscControl, &BridgeController::oscControlPortChanged);
    assign(services.oscFeedbackPort, ports.oscFeedback, &BridgeController::oscFeedbackPortChanged);
    Q_EMIT addressChanged();
}

void BridgeController::applyNetworkPorts()
{
    auto const& services = m_settings.services;
    NetworkPorts const inForce { services.studioPort, services.oscControlPort, services.oscFeedbackPort };
    // The fields are judged as a set against the ports in force. The last argument tells whether
    // the services are running with feedback listening, so unchanged ports can be told apart from
    // ones worth another try.
    auto const change = assessPortChange(m_studioPortText.toStdString(), m_oscControlPortText.toStdString(),
        m_oscFeedbackPortText.toStdString(), inForce, m_running && m_oscFeedbackListening);
    if (change.verdict != PortChangeVerdict::Apply) {
        setStatusText(qt(std::string(portChangeRefusal(change.verdict))));
        // Text that is no whole number is replaced by the ports in force; after other refusals the
        // entries stay for the user to correct.
        if (change.verdict == PortChangeVerdict::NotWholeNumbers)
            showPortsInForce();
        return;
    }
    setPorts(change.ports);
    // Stored before the restart, so the store holds the ports asked for even when the services go
    // back to others.
    m_services.settingsStore->store({ { kStudioPortKey, studioPort() }, { kOSCControlPortKey, oscControlPort() },
        { kOSCFeedbackPortKey, oscFeedbackPort() } });
    restart();
}

// The property keeps the name as typed, while the store and the services get it trimmed: "  Video
// " is stored as "Video", and a blank name as "Playback". The playback time is then requested at
// once under the new name, without waiting for the timer.
void BridgeController::updatePlaybackLayerName(QString const& name)
{
    assign(m_settings.services.playbackLayerName, name.toStdString(), &BridgeController::playbackLayerNameChanged);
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

// The status can arrive after the controller is gone; the QPointer is null by then and the text is
// dropped.
void BridgeController::openViewer()
{
    launchStudio(m_services.desktop, *m_services.workspace, QUrl(address() + QStringLiteral("/studio")),
        [controller = QPointer<BridgeController>(this)](QString const& status) {
            if (controller)
                controller->setStatusText(status);
        });
}

bool BridgeController::isInstalledViewer() const
{
    return VectorworksViewerAvailability::isInstalled(*m_services.workspace);
}

// An installed Viewer hides the warning. A missing one shows it only on a launch check without
// suppression; on other checks a warning already on screen stays as it is.
void BridgeController::refreshVectorworksViewerAvailability(bool showLaunchReminder)
{
    auto const installed = isInstalledViewer();
    assign(m_vectorworksViewerInstalled, installed, &BridgeController::vectorworksViewerInstalledChanged);
    if (installed)
        setVectorworksViewerWarningVisible(false);
    else if (showLaunchReminder)
        setVectorworksViewerWarningVisible(!m_settings.suppressVectorworksViewerWarning);
}

void BridgeController::downloadVectorworksViewer()
{
    m_services.desktop->openURL(QUrl(qt(VectorworksViewerAvailability::downloadURL())));
    setStatusText(QStringLiteral("Vectorworks Viewer download page opened"));
}

// Looks the Viewer up again and restarts the application only if it is found. A missing Viewer
// brings the warning up whether or not it is suppressed, because the user asked for this check.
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
    // The new instance is started before this one quits, so a failed relaunch leaves the user with
    // a working window.
    if (m_services.desktop->relaunchSelf()) {
        m_services.desktop->quit();
        return;
    }
    setStatusText(QStringLiteral("Viewer found, but the Studio could not restart"));
}

// The output opens from the callback rather than on return, and not at all if the controller has
// been destroyed meanwhile.
void BridgeController::openFullscreenOutput()
{
    // On Wayland the desktop first asks where the control window is, so that the output opens on another screen.
    m_services.desktop->locatePointer([controller = QPointer<BridgeController>(this)] {
        if (controller)
            controller->showOutputBesideOperator();
    });
}

void BridgeController::showOutputBesideOperator()
{
    setStatusText(m_output.open(outputURL()));
    // Opening may leave no window, in which case there is nothing to watch and the state published
    // below is "Output off".
    if (auto* window = m_output.window()) {
        window->setMonitorChangeHandler([this, window] {
            publishOutputState();
            // The status tells the latest event, and an output that went with its monitor is not active.
            setStatusText(window->monitorName().isEmpty()
                    ? QStringLiteral("Output hidden until its monitor returns")
                    : QStringLiteral("Fullscreen output active on the external monitor"));
        });
    }
    publishOutputState();
}

// Published after closing, when no window is left, so the server is told the output is inactive.
void BridgeController::closeFullscreenOutput()
{
    setStatusText(m_output.close());
    publishOutputState();
}

// Distinguishes three states: no window, a window without a monitor, and a window on a monitor. In
// the second the output still counts as open here, while the server is told it is inactive.
void BridgeController::publishOutputState()
{
    // The Studio asks the server whether the output is up; the window can hide with its monitor and come back.
    auto const* window = m_output.window();
    auto const monitor = window ? window->monitorName() : QString();
    // There may be no server, for instance when the services are not running; the texts below are
    // updated all the same.
    if (auto const server = m_core->server())
        server->setFullscreenOutputActive(!monitor.isEmpty());
    auto text = !window     ? QStringLiteral("Output off")
        : monitor.isEmpty() ? QStringLiteral("Output hidden until its monitor returns")
                            : QStringLiteral("Output on ") + monitor;
    assign(m_outputText, std::move(text), &BridgeController::outputTextChanged);
    assign(m_outputOpen, window != nullptr, &BridgeController::outputOpenChanged);
}

void BridgeController::showWindow()
{
    m_services.desktop->bringControlWindowForward();
    Q_EMIT windowRequested();
}

} // namespace bridge
