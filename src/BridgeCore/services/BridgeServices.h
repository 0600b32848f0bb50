#pragma once

#include "http/ControlOrigin.h"
#include "http/HTTPServer.h"
#include "osc/FeedbackTypes.h"
#include "status/Models.h"
#include "vwx/VWXImportSteps.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace bridge {

class NotificationHub;
class OrvandoOSCClient;
class OrvandoOSCFeedbackListener;
class SourceManager;

/// Where and how the services run: everything a restart may change.
struct ServiceSettings {
    std::uint16_t studioPort = 4777;
    std::uint16_t oscControlPort = 5000;
    std::uint16_t oscFeedbackPort = 8000;
    /// The interface address the Studio is served on, which the stream URLs carry too.
    std::string interfaceHost = "127.0.0.1";
    /// As typed; the listener trims it and follows "Playback" when it is blank.
    std::string playbackLayerName = "Playback";
    std::string hostedStudioOrigin = std::string(kDefaultHostedStudioOrigin);
    std::size_t requestBudgetBytes = kDefaultRequestBudgetBytes;
    /// Absent: the Studio pages answer that the offline Studio is not installed.
    std::optional<std::filesystem::path> webRoot;

    friend bool operator==(ServiceSettings const&, ServiceSettings const&) = default;
};

/// What a start did, with the system's reasons for what failed.
struct ServicesReport {
    bool serving = false;
    /// Why the Studio could not be served as asked; also set when the services went back to the settings before.
    std::error_code studioError;
    /// The Studio port in force: the one asked for, or the one the system chose for port 0.
    std::uint16_t studioPort = 0;
    /// Tried only once the Studio is served.
    bool feedbackListening = false;
    std::error_code feedbackError;
    /// The settings asked for, when their Studio port could not be bound and the services went back to the settings
    /// in force before (which `settings()` then holds).
    std::optional<ServiceSettings> refused;

    friend bool operator==(ServicesReport const&, ServicesReport const&) = default;
};

using ServerFactory = std::function<std::shared_ptr<HTTPServer>(HTTPServerConfig)>;
using SourceManagerFactory
    = std::function<std::shared_ptr<SourceManager>(std::uint16_t port, std::string advertisedHost)>;
using FeedbackListenerFactory = std::function<std::shared_ptr<OrvandoOSCFeedbackListener>(std::uint16_t port)>;

/// What the services are built with and keep across restarts. Absent factories build the system's services.
struct ServiceEnvironment {
    std::shared_ptr<NotificationHub> notifications;
    /// The number of attached screens, read on the HTTP queue without waiting on the main thread.
    std::function<int()> screenCount;
    /// The main screen's frames for the Viewer's window; called on the import queue.
    MainScreenFramesProvider mainScreenFrames;
    ServerFactory makeServer;
    SourceManagerFactory makeSourceManager;
    FeedbackListenerFactory makeFeedbackListener;
};

/// The bridge's services as one object: the source manager, the OSC control client, the feedback listener and the
/// HTTP server. They start from one settings value and restart through `apply` alone. Not thread-safe: one thread
/// (the application's main thread) calls it; the services do their own work on their own queues.
class BridgeServices {
public:
    explicit BridgeServices(ServiceEnvironment environment);
    /// Releases the services without stopping them first; their own destructors end their work.
    ~BridgeServices();
    BridgeServices(BridgeServices const&) = delete;
    BridgeServices& operator=(BridgeServices const&) = delete;

    /// Starts with these settings. Running services are stopped first (the server ends its streams and frees its
    /// port, the listener frees its port) and replaced by new ones, so the feedback and the Studio state start
    /// empty. The source manager is replaced when a port changes, else it is kept and told the new host. Then the
    /// source manager starts, the HTTP listener (whose bound port the source manager's stream URLs then carry), the
    /// feedback listener, and one "/ping" goes to the media server. When the Studio was served and only its port
    /// changes to one that cannot be bound, everything starts again with the settings in force before.
    ServicesReport apply(ServiceSettings settings);

    ServiceSettings const& settings() const { return m_settings; }
    ServicesReport const& report() const { return m_report; }

    /// Follows another playback layer (clearing its playback state) without a restart.
    void setPlaybackLayerName(std::string_view name);
    /// Asks the media server for the followed layer's time.
    void requestPlaybackTime();

    /// The listener's whole state in one locked section; empty before the first start.
    FeedbackSnapshot feedback() const;
    std::vector<BridgeSource> sources() const;
    bool syphonAvailable() const;
    /// The document "/api/status" serves, built by the same function; empty services before the first start.
    BridgeStatus status() const;

    std::shared_ptr<HTTPServer> server() const { return m_server; }
    std::shared_ptr<SourceManager> sourceManager() const { return m_manager; }
    std::shared_ptr<OrvandoOSCFeedbackListener> feedbackListener() const { return m_listener; }

private:
    ServicesReport start(ServiceSettings settings);
    void stopServing();
    HTTPServerConfig serverConfig() const;
    ServicesReport startServing();

    ServiceEnvironment m_environment;
    ServiceSettings m_settings;
    ServicesReport m_report;
    std::shared_ptr<SourceManager> m_manager;
    std::shared_ptr<OrvandoOSCClient> m_client;
    std::shared_ptr<OrvandoOSCFeedbackListener> m_listener;
    std::shared_ptr<HTTPServer> m_server;
};

} // namespace bridge
