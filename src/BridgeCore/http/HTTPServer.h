#pragma once

#include "ControlOrigin.h"
#include "ParsedRequest.h"
#include "Reply.h"
#include "RequestBudget.h"
#include "RequestFraming.h"
#include "RequestHandler.h"
#include "RequestOutcome.h"
#include "Router.h"
#include "StreamPacing.h"
#include "osc/OrvandoOSCClient.h"
#include "studio/StudioState.h"
#include "support/Clock.h"
#include "support/DeadlineTimer.h"
#include "vwx/VWXImportSteps.h"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace bridge {

class HTTPConnection;
class MJPEGStream;
class NotificationHub;
class OrvandoOSCClient;
class OrvandoOSCFeedbackListener;
class SerialQueue;
class SourceManager;
class VWXViewerExtractor;

inline constexpr std::size_t kDefaultRequestBudgetBytes = 1'073'741'824;

struct HTTPServerConfig {
    std::uint16_t port = 0;
    std::string bindHost = "127.0.0.1";
    std::shared_ptr<SourceManager> sourceManager;
    std::shared_ptr<OrvandoOSCClient> oscClient;
    /// Read by the status documents and set by the room-light commands; its owner starts and stops it.
    std::shared_ptr<OrvandoOSCFeedbackListener> oscFeedback;
    std::optional<std::filesystem::path> webRoot;
    /// Built with the Viewer's bundle identifier when absent.
    std::shared_ptr<VWXViewerExtractor> vwxViewerExtractor;
    /// Runs one import; the extractor's `inspect` when absent. Called on the import queue.
    std::function<VWXInspectResult(std::vector<std::uint8_t> const&)> inspectVWX;
    std::shared_ptr<NotificationHub> notifications;
    /// The number of attached screens, readable from any thread without waiting on the main thread.
    std::function<int()> screenCount;
    std::string hostedStudioOrigin = std::string(kDefaultHostedStudioOrigin);
    FramingLimits limits;
    /// All request bytes buffered at one time, over every connection; a small part is kept for ordinary requests
    /// (see RequestBudget).
    std::size_t requestBudgetBytes = kDefaultRequestBudgetBytes;
    /// How long a request may go without a byte before it is answered "408 Request Timeout".
    std::chrono::milliseconds requestStallLimit = kDefaultRequestStallLimit;
    /// The clock of the MJPEG pacing grid; the steady clock when absent.
    MonotonicNanos monotonicClock;
    /// Makes each stream's pacing timer, on the server's queue; a steady timer when absent.
    DeadlineTimerFactory pacingTimer;
};

/// The bridge's web server: one request per connection, one reply format, MJPEG streams that stay open.
class HTTPServer
    : public RequestHandler
    , public std::enable_shared_from_this<HTTPServer> {
public:
    static std::shared_ptr<HTTPServer> create(HTTPServerConfig config);
    /// Waits for no queue: the teardown of the sockets and timers is posted to the server's own queue.
    ~HTTPServer() noexcept override;
    HTTPServer(HTTPServer const&) = delete;
    HTTPServer& operator=(HTTPServer const&) = delete;

    /// Listens on bindHost and port only. Does nothing on a server that is listening already.
    [[nodiscard]] std::error_code start();
    /// Ends every stream after its part in flight and stops listening: when it returns, the port is free. Requests
    /// still being read or waiting for an import finish on their own.
    void stop();

    /// Whether the fullscreen output is up, for the external-display document: the window says so when it hides with
    /// its monitor, shows again, or closes. Posted to the server's queue.
    void setFullscreenOutputActive(bool active);

    /// The port in force: the configured one, or the one the system chose for port 0.
    std::uint16_t port() const { return m_port.load(); }
    std::string const& bindHost() const { return m_config.bindHost; }

    /// Open MJPEG streams, and requests buffered now, for tests and diagnostics.
    std::size_t openStreamCount() const;
    std::size_t bufferedRequestBytes() const;

    static std::int64_t streamFrameIntervalNanoseconds(std::optional<std::int64_t> framesPerSecond);

    /// The row of the route table that a request goes to, and what its path carries; nullopt for "Not found".
    static std::optional<RouteMatch> matchRoute(std::string_view method, std::string_view path);

private:
    explicit HTTPServer(HTTPServerConfig config);

    void accept();

    // What the connections ask of the server, on its queue.
    /// Routes one complete request and decides what the connection does with it.
    RequestOutcome respond(RequestHead const& head, std::string_view received) override;
    void startStream(StreamStart start, std::shared_ptr<HTTPConnection> const& connection) override;
    void startImport(DeferredImport import, std::shared_ptr<HTTPConnection> const& connection) override;

    struct RoutedRequest {
        ParsedRequest const& request;
        RouteParameters const& parameters;
    };
    using Routed = RoutedRequest const&;
    /// Every row calls one of the route handlers below, members that take the routed request, through `route`.
    using RouteHandler = RequestOutcome (*)(HTTPServer&, Routed);
    template<auto Handler> static RequestOutcome route(HTTPServer& server, Routed routed)
    {
        return (server.*Handler)(routed);
    }
    struct RouteRow {
        Method method;
        PathTest matchesPath;
        bool needsControlOrigin;
        RouteHandler handle;
    };
    static std::span<RouteRow const> routeTable();

    // Route handlers: the Studio's state
    RequestOutcome storeScene(Routed routed);
    RequestOutcome sceneRevision(Routed routed);
    RequestOutcome scene(Routed routed) const;
    RequestOutcome storeImagCamera(Routed routed);
    RequestOutcome storeViewportCamera(Routed routed);
    RequestOutcome imagCamera(Routed routed);
    RequestOutcome viewportCamera(Routed routed) const;
    RequestOutcome inspectVWX(Routed routed);
    // Route handlers: commands
    RequestOutcome lightsUp(Routed routed);
    RequestOutcome videoLighting(Routed routed);
    RequestOutcome previousColumn(Routed routed);
    RequestOutcome nextColumn(Routed routed);
    RequestOutcome showBridgeWindow(Routed routed);
    RequestOutcome openFullscreenOutput(Routed routed);
    RequestOutcome closeFullscreenOutput(Routed routed);
    // Route handlers: status documents
    RequestOutcome status(Routed routed);
    RequestOutcome columnFeedback(Routed routed) const;
    RequestOutcome roomLights(Routed routed) const;
    RequestOutcome externalDisplay(Routed routed);
    // Route handlers: pages, files, streams and snapshots
    RequestOutcome preflight(Routed routed);
    RequestOutcome studioPage(Routed routed) const;
    RequestOutcome outputPage(Routed routed) const;
    RequestOutcome imagPage(Routed routed) const;
    RequestOutcome studioFile(Routed routed) const;
    RequestOutcome stream(Routed routed);
    RequestOutcome snapshot(Routed routed);

    static Reply storedDocumentReply(SharedBytes const& document);
    Reply storeCamera(std::optional<int> imagCameraID, std::string_view body);
    Reply setRoomLights(double level, std::string_view replyText);
    Reply sendOSC(OrvandoOSCAction action);
    Reply requestFullscreenOutput(bool open);
    bool externalDisplayAvailable() const;

    // MJPEG streams and snapshots
    void finishStream(HTTPConnection* connection);
    void endStreamsOnQueue();
    using StreamMap = std::unordered_map<HTTPConnection*, std::shared_ptr<MJPEGStream>>;
    /// On the server's queue; static so that it can run after the server is gone.
    static void cancelStreams(StreamMap streams, SourceManager* sourceManager);
    Reply snapshotReply(std::optional<std::string> const& sourceID) const;

    void stopListeningOnQueue();

    HTTPServerConfig m_config;
    OriginRule m_originRule;
    std::atomic<std::uint16_t> m_port;
    std::unique_ptr<SerialQueue> m_queue;
    std::shared_ptr<SerialQueue> m_vwxImportQueue;
    std::shared_ptr<RequestBudget> m_requestBudget;

    // Everything below is touched on m_queue only.
    std::optional<asio::ip::tcp::acceptor> m_listener;
    std::optional<asio::steady_timer> m_acceptRetryTimer;
    StreamMap m_streams;
    std::uint64_t m_streamsStarted = 0;
    /// Held only so that a waiting connection lives until its reply; stop() leaves them alone.
    std::set<std::shared_ptr<HTTPConnection>> m_importConnections;
    StudioState m_studio;
};

} // namespace bridge
