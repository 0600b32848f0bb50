#pragma once

#include "BridgeSettings.h"
#include "ControllerServices.h"
#include "InterfaceListModel.h"
#include "MainThreadNotifications.h"
#include "OutputControl.h"
#include "PortChange.h"
#include "SourceListModel.h"
#include "services/BridgeServices.h"
#include "status/Models.h"
#include "support/NetworkInterfaces.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace bridge {

class FullscreenOutputWindow;
class NotificationHub;

/// The one controller, the window's presenter over the services: it holds the observable state the window shows,
/// turns the window's operations into calls on `BridgeServices`, writes what the user changes to the settings store
/// and publishes what the services report.
class BridgeController : public QObject {
    Q_OBJECT
    /// The sources as a list model the window updates in place.
    Q_PROPERTY(bridge::SourceListModel* sourceModel READ sourceModel CONSTANT)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    /// Why a port could not be bound, and where the Studio is still served then; empty while all is bound.
    Q_PROPERTY(QString serviceProblemText READ serviceProblemText NOTIFY serviceProblemTextChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(bool syphonAvailable READ syphonAvailable NOTIFY syphonAvailableChanged)
    Q_PROPERTY(bool oscFeedbackListening READ oscFeedbackListening NOTIFY oscFeedbackListeningChanged)
    Q_PROPERTY(QString currentColumnText READ currentColumnText NOTIFY currentColumnTextChanged)
    Q_PROPERTY(QString nextColumnText READ nextColumnText NOTIFY nextColumnTextChanged)
    Q_PROPERTY(QString feedbackActivityText READ feedbackActivityText NOTIFY feedbackActivityTextChanged)
    /// The interfaces the Studio can be offered on, as the window's menu lists them, with the selected row.
    Q_PROPERTY(bridge::InterfaceListModel* interfaceModel READ interfaceModel CONSTANT)
    Q_PROPERTY(QString selectedInterfaceID READ selectedInterfaceID NOTIFY selectedInterfaceIDChanged)
    Q_PROPERTY(QString playbackLayerName READ playbackLayerName NOTIFY playbackLayerNameChanged)
    Q_PROPERTY(QString studioPortText READ studioPortText WRITE setStudioPortText NOTIFY studioPortTextChanged)
    Q_PROPERTY(
        QString oscControlPortText READ oscControlPortText WRITE setOscControlPortText NOTIFY oscControlPortTextChanged)
    Q_PROPERTY(QString oscFeedbackPortText READ oscFeedbackPortText WRITE setOscFeedbackPortText NOTIFY
            oscFeedbackPortTextChanged)
    Q_PROPERTY(int studioPort READ studioPort NOTIFY studioPortChanged)
    Q_PROPERTY(int oscControlPort READ oscControlPort NOTIFY oscControlPortChanged)
    Q_PROPERTY(int oscFeedbackPort READ oscFeedbackPort NOTIFY oscFeedbackPortChanged)
    Q_PROPERTY(bool vectorworksViewerWarningVisible READ vectorworksViewerWarningVisible WRITE
            setVectorworksViewerWarningVisible NOTIFY vectorworksViewerWarningVisibleChanged)
    Q_PROPERTY(bool vectorworksViewerInstalled READ vectorworksViewerInstalled NOTIFY vectorworksViewerInstalledChanged)
    Q_PROPERTY(bool suppressVectorworksViewerWarning READ suppressVectorworksViewerWarning WRITE
            setSuppressVectorworksViewerWarning NOTIFY suppressVectorworksViewerWarningChanged)
    Q_PROPERTY(QString address READ address NOTIFY addressChanged)
    /// Whether the fullscreen output is up and on which monitor, for the window's output row.
    Q_PROPERTY(QString outputText READ outputText NOTIFY outputTextChanged)
    /// An output window exists (shown, or waiting for its monitor), so it can be closed.
    Q_PROPERTY(bool outputOpen READ outputOpen NOTIFY outputOpenChanged)

public:
    /// Starts every service from the settings read at start-up; when it returns, the bridge is serving.
    BridgeController(BridgeSettings settings, ControllerServices services, QObject* parent = nullptr);
    ~BridgeController() override;

    std::vector<BridgeSource> const& sources() const { return m_sources; }
    SourceListModel* sourceModel() { return &m_sourceModel; }
    QString statusText() const { return m_statusText; }
    QString serviceProblemText() const { return m_serviceProblemText; }
    bool running() const { return m_running; }
    bool syphonAvailable() const { return m_syphonAvailable; }
    bool oscFeedbackListening() const { return m_oscFeedbackListening; }
    QString currentColumnText() const { return m_currentColumnText; }
    QString nextColumnText() const { return m_nextColumnText; }
    QString feedbackActivityText() const { return m_feedbackActivityText; }
    InterfaceListModel* interfaceModel() { return &m_interfaceModel; }
    QString selectedInterfaceID() const { return m_selectedInterfaceID; }
    QString playbackLayerName() const { return QString::fromStdString(m_settings.services.playbackLayerName); }
    QString studioPortText() const { return m_studioPortText; }
    QString oscControlPortText() const { return m_oscControlPortText; }
    QString oscFeedbackPortText() const { return m_oscFeedbackPortText; }
    int studioPort() const { return m_settings.services.studioPort; }
    int oscControlPort() const { return m_settings.services.oscControlPort; }
    int oscFeedbackPort() const { return m_settings.services.oscFeedbackPort; }
    bool vectorworksViewerWarningVisible() const { return m_vectorworksViewerWarningVisible; }
    bool vectorworksViewerInstalled() const { return m_vectorworksViewerInstalled; }
    bool suppressVectorworksViewerWarning() const { return m_settings.suppressVectorworksViewerWarning; }
    QString outputText() const { return m_outputText; }
    bool outputOpen() const { return m_outputOpen; }

    void setStudioPortText(QString text)
    {
        assign(m_studioPortText, std::move(text), &BridgeController::studioPortTextChanged);
    }
    void setOscControlPortText(QString text)
    {
        assign(m_oscControlPortText, std::move(text), &BridgeController::oscControlPortTextChanged);
    }
    void setOscFeedbackPortText(QString text)
    {
        assign(m_oscFeedbackPortText, std::move(text), &BridgeController::oscFeedbackPortTextChanged);
    }
    void setVectorworksViewerWarningVisible(bool visible)
    {
        assign(m_vectorworksViewerWarningVisible, visible, &BridgeController::vectorworksViewerWarningVisibleChanged);
    }
    /// Also writes the setting at once.
    void setSuppressVectorworksViewerWarning(bool suppress);

    NetworkInterfaceChoice const& selectedInterface() const;
    QString address() const;

    /// The services and their current parts, for diagnostics and tests.
    BridgeServices& services() { return *m_core; }
    std::shared_ptr<HTTPServer> server() const { return m_core->server(); }
    std::shared_ptr<SourceManager> sourceManager() const { return m_core->sourceManager(); }
    std::shared_ptr<NotificationHub> notifications() const { return m_notifications.hub(); }
    /// The output window while it is open, for tests.
    OutputWindow* outputWindow() const { return m_output.window(); }
    /// The same when it is the desktop's fullscreen window.
    FullscreenOutputWindow* fullscreenOutputWindow() const;

    /// Reads the system's interfaces again (moving to the stored one once it appears, unless the user chose
    /// another), then copies the services' state into the observable properties.
    Q_INVOKABLE void refresh();

    Q_INVOKABLE void selectNetworkInterface(QString const& id);
    Q_INVOKABLE void applyNetworkPorts();
    Q_INVOKABLE void updatePlaybackLayerName(QString const& name);
    Q_INVOKABLE void copyAddress();

    Q_INVOKABLE void openViewer();
    Q_INVOKABLE void refreshVectorworksViewerAvailability(bool showLaunchReminder);
    Q_INVOKABLE void downloadVectorworksViewer();
    Q_INVOKABLE void restartAfterVectorworksViewerDownload();

    Q_INVOKABLE void openFullscreenOutput();
    Q_INVOKABLE void closeFullscreenOutput();
    Q_INVOKABLE void showWindow();

Q_SIGNALS:
    void statusTextChanged();
    void serviceProblemTextChanged();
    void runningChanged();
    void syphonAvailableChanged();
    void oscFeedbackListeningChanged();
    void currentColumnTextChanged();
    void nextColumnTextChanged();
    void feedbackActivityTextChanged();
    void selectedInterfaceIDChanged();
    void playbackLayerNameChanged();
    void studioPortTextChanged();
    void oscControlPortTextChanged();
    void oscFeedbackPortTextChanged();
    void studioPortChanged();
    void oscControlPortChanged();
    void oscFeedbackPortChanged();
    void vectorworksViewerWarningVisibleChanged();
    void vectorworksViewerInstalledChanged();
    void suppressVectorworksViewerWarningChanged();
    void addressChanged();
    void outputTextChanged();
    void outputOpenChanged();
    /// The window is asked to come forward (a request from the Studio).
    void windowRequested();

private:
    /// The one restart path: applies the settings in force to the services, publishes what they report, copies
    /// their state, and reloads an open output, whose streams the restart ended.
    void restart();
    void showServicesState();
    void followNetworkInterfaces();
    /// Opens the output, or moves it, to a screen the operator does not work on.
    void showOutputBesideOperator();
    /// Tells the server and the window whether the output is up now, and where.
    void publishOutputState();
    void publish(ServicesReport const& report);
    void requestPlaybackTime();
    void registerObservers();
    void setStatusText(QString text) { assign(m_statusText, std::move(text), &BridgeController::statusTextChanged); }
    void setPorts(NetworkPorts ports);
    /// Serves on the interface from the next restart on, and shows it selected.
    void showSelected(NetworkInterfaceChoice const& choice);
    void showPortsInForce();
    bool isInstalledViewer() const;
    QUrl outputURL() const;
    /// Stores and announces a change; a value that does not change announces nothing.
    template<typename T> void assign(T& field, T value, void (BridgeController::*changed)())
    {
        if (field == value)
            return;
        field = std::move(value);
        Q_EMIT(this->*changed)();
    }

    /// The settings in force, as the window shows them; the interface host is the selected interface's.
    BridgeSettings m_settings;
    ControllerServices m_services;

    std::vector<BridgeSource> m_sources;
    SourceListModel m_sourceModel;
    QString m_statusText;
    QString m_serviceProblemText;
    bool m_running = false;
    bool m_syphonAvailable = false;
    bool m_oscFeedbackListening = false;
    QString m_currentColumnText;
    QString m_nextColumnText;
    QString m_feedbackActivityText;
    /// The interface list, read again at each refresh.
    InterfaceListModel m_interfaceModel;
    QString m_selectedInterfaceID;
    QString m_studioPortText;
    QString m_oscControlPortText;
    QString m_oscFeedbackPortText;
    bool m_vectorworksViewerWarningVisible = false;
    bool m_vectorworksViewerInstalled = false;
    QString m_outputText = QStringLiteral("Output off");
    bool m_outputOpen = false;

    MainThreadNotifications m_notifications;
    std::unique_ptr<BridgeServices> m_core;
    OutputControl m_output;
    /// The stored interface while it is missing from the list and the user has chosen no other; empty otherwise.
    QString m_awaitedInterfaceID;
    QTimer m_refreshTimer;
    QTimer m_playbackTimer;
};

} // namespace bridge
