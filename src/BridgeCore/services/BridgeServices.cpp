/*
 * Builds, replaces and tears down the bridge's services as one set. A call to apply runs start,
 * which stops the old server and listener, decides whether the source manager can stay, makes a
 * new client, listener and server, and ends in startServing. The outcome lands in m_report and the
 * settings behind it in m_settings, and the next apply reads both to know whether it has something
 * to fall back to. Until the first apply the service pointers are null, which the query methods
 * answer with empty values.
 */
#include "BridgeServices.h"

#include "osc/OrvandoOSCClient.h"
#include "osc/OrvandoOSCFeedbackListener.h"
#include "status/CurrentStatus.h"
#include "video/SourceManager.h"
#include "vwx/VWXViewerExtractor.h"

#include <utility>

namespace bridge {

BridgeServices::BridgeServices(ServiceEnvironment environment)
    : m_environment(std::move(environment))
{
    // Filling the absent factories here lets start call all three without checking them.
    if (!m_environment.makeServer)
        m_environment.makeServer = [](HTTPServerConfig config) { return HTTPServer::create(std::move(config)); };
    if (!m_environment.makeSourceManager) {
        m_environment.makeSourceManager
            = [](std::uint16_t port, std::string host) { return SourceManager::create(port, std::move(host)); };
    }
    if (!m_environment.makeFeedbackListener)
        m_environment.makeFeedbackListener
            = [](std::uint16_t port) { return OrvandoOSCFeedbackListener::create(port); };
}

BridgeServices::~BridgeServices() = default;

ServicesReport BridgeServices::apply(ServiceSettings settings)
{
    // Copied before start overwrites m_settings. The copy holds the bound port, so services that
    // once asked for port 0 and got 49200 fall back to 49200, not to another free port.
    auto const inForce = m_report.serving ? std::optional(m_settings) : std::nullopt;
    m_report = start(settings);
    // A Studio port that cannot be bound (another program has it) leaves the bridge serving where it served, instead
    // of serving nothing; another interface that cannot be served is a choice the window shows as failed.
    if (!m_report.serving && inForce && inForce->interfaceHost == settings.interfaceHost
        && inForce->studioPort != settings.studioPort) {
        // Kept aside because the next start replaces the whole report. Afterwards studioError
        // holds this refusal whatever the second start did, so serving alone tells whether the
        // fallback worked.
        auto const refusal = m_report.studioError;
        m_report = start(*inForce);
        m_report.studioError = refusal;
        m_report.refused = std::move(settings);
    }
    return m_report;
}

ServicesReport BridgeServices::start(ServiceSettings settings)
{
    // Compared before m_settings is replaced. A missing manager counts as a change, so the first
    // start builds one. Asking for port 0 while 49200 is in force counts as a change too.
    bool const portsChange = !m_manager || settings.studioPort != m_settings.studioPort
        || settings.oscControlPort != m_settings.oscControlPort
        || settings.oscFeedbackPort != m_settings.oscFeedbackPort;
    bool const hostChanges = settings.interfaceHost != m_settings.interfaceHost;
    // The old server has to let go of its port before a new one binds, since a restart may keep
    // the same port number.
    stopServing();
    if (portsChange && m_manager)
        m_manager->stop();
    m_settings = std::move(settings);
    if (portsChange)
        m_manager = m_environment.makeSourceManager(m_settings.studioPort, m_settings.interfaceHost);
    else if (hostChanges)
        m_manager->setAdvertisedHost(m_settings.interfaceHost);

    m_client = std::make_shared<OrvandoOSCClient>(m_settings.oscControlPort);
    m_listener = m_environment.makeFeedbackListener(m_settings.oscFeedbackPort);
    m_listener->setPlaybackLayerName(m_settings.playbackLayerName);
    // The configuration copies the manager, client and listener pointers, so all three must be in
    // place by now.
    m_server = m_environment.makeServer(serverConfig());
    // A manager that was kept is already started.
    if (portsChange)
        m_manager->start();
    return startServing();
}

void BridgeServices::stopServing()
{
    if (m_server)
        m_server->stop();
    if (m_listener)
        m_listener->stop();
}

HTTPServerConfig BridgeServices::serverConfig() const
{
    HTTPServerConfig config;
    config.port = m_settings.studioPort;
    config.bindHost = m_settings.interfaceHost;
    config.sourceManager = m_manager;
    config.oscClient = m_client;
    config.oscFeedback = m_listener;
    config.webRoot = m_settings.webRoot;
    config.notifications = m_environment.notifications;
    config.screenCount = m_environment.screenCount;
    VWXViewerExtractor::Configuration extractor;
    extractor.mainScreenFrames = m_environment.mainScreenFrames;
    config.vwxViewerExtractor = VWXViewerExtractor::create(std::move(extractor));
    config.hostedStudioOrigin = m_settings.hostedStudioOrigin;
    config.requestBudgetBytes = m_settings.requestBudgetBytes;
    return config;
}

ServicesReport BridgeServices::startServing()
{
    ServicesReport report;
    report.studioError = m_server->start();
    report.studioPort = m_server->port();
    report.serving = !report.studioError;
    // Leaves the listener unstarted and the ping unsent; feedbackListening stays false without a
    // feedbackError.
    if (!report.serving)
        return report;
    // From here on the bound port is the port in force, also when the system chose it.
    m_settings.studioPort = report.studioPort;
    m_manager->setAdvertisedPort(report.studioPort);
    report.feedbackListening = m_listener->start();
    if (report.feedbackListening)
        (void)m_client->ping();
    else
        report.feedbackError = m_listener->snapshot().startError;
    return report;
}

void BridgeServices::setPlaybackLayerName(std::string_view name)
{
    // Stored so that settings() and a fallback in apply carry the new name; a later apply takes
    // the name from its own argument.
    m_settings.playbackLayerName = std::string(name);
    if (m_listener)
        m_listener->setPlaybackLayerName(name);
}

void BridgeServices::requestPlaybackTime()
{
    // Takes the name from the listener, which may differ from the one typed into the settings.
    if (m_listener && m_client)
        (void)m_client->requestLayerTime(m_listener->snapshot().playback.layerName);
}

FeedbackSnapshot BridgeServices::feedback() const
{
    return m_listener ? m_listener->snapshot() : FeedbackSnapshot {};
}

std::vector<BridgeSource> BridgeServices::sources() const
{
    return m_manager ? m_manager->allSources() : std::vector<BridgeSource> {};
}

bool BridgeServices::syphonAvailable() const
{
    return m_manager && m_manager->syphonAvailable();
}

BridgeStatus BridgeServices::status() const
{
    return currentStatus({ m_manager.get(), m_client.get(), m_listener.get() });
}

} // namespace bridge
