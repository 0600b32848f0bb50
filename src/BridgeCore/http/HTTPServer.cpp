#include "HTTPServer.h"

#include "HTTPConnection.h"
#include "StaticFiles.h"
#include "osc/OrvandoOSCClient.h"
#include "osc/OrvandoOSCFeedbackListener.h"
#include "support/SerialQueue.h"
#include "video/SourceManager.h"
#include "vwx/VWXViewerExtractor.h"

#include <asio/post.hpp>

#include <cerrno>
#include <chrono>

namespace bridge {

namespace {

constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

// Asio reports system errors in a category of its own, which does not compare equal to std::errc values.
bool isOutOfDescriptors(std::error_code error)
{
    return error == asio::error::no_descriptors || error == asio::error::no_buffer_space
        || error == asio::error::no_memory || (error.category() == asio::system_category() && error.value() == ENFILE);
}

} // namespace

std::shared_ptr<HTTPServer> HTTPServer::create(HTTPServerConfig config)
{
    return std::shared_ptr<HTTPServer>(new HTTPServer(std::move(config)));
}

HTTPServer::HTTPServer(HTTPServerConfig config)
    : m_config(std::move(config))
    , m_port(m_config.port)
    , m_queue(std::make_unique<SerialQueue>("studio.ruvoze.bridge.http"))
    , m_vwxImportQueue(std::make_shared<SerialQueue>("studio.ruvoze.bridge.vwx-import"))
    , m_requestBudget(std::make_shared<RequestBudget>())
{
    m_requestBudget->limit = m_config.requestBudgetBytes;
    m_originRule = OriginRule { m_config.hostedStudioOrigin, m_config.port, m_config.bindHost };
    if (!m_config.inspectVWX) {
        if (!m_config.vwxViewerExtractor)
            m_config.vwxViewerExtractor = VWXViewerExtractor::createDefault();
        m_config.inspectVWX = [extractor = m_config.vwxViewerExtractor](
                                  std::vector<std::uint8_t> const& drawing) { return extractor->inspect(drawing); };
    }
}

HTTPServer::~HTTPServer()
{
    // Sockets and timers belong to the queue's thread: close them there (in place when the last owner
    // is released inside one of the queue's own handlers).
    m_queue->sync([this] { closeEverythingOnQueue(); });
}

std::error_code HTTPServer::start()
{
    std::error_code result = m_queue->sync([this]() -> std::error_code {
        if (m_listener)
            return {};
        std::error_code error;
        auto const address = asio::ip::make_address(m_config.bindHost, error);
        if (error)
            return error;
        asio::ip::tcp::acceptor listener(m_queue->context());
        asio::ip::tcp::endpoint const endpoint(address, m_config.port);
        listener.open(endpoint.protocol(), error);
        if (!error)
            listener.set_option(asio::socket_base::reuse_address(true), error);
        if (!error)
            listener.bind(endpoint, error);
        if (!error)
            listener.listen(asio::socket_base::max_listen_connections, error);
        if (error)
            return error;
        auto const bound = listener.local_endpoint(error);
        if (!error && m_config.port == 0) {
            m_port = bound.port();
            m_originRule.port = bound.port();
        }
        m_listener.emplace(std::move(listener));
        m_acceptRetryTimer.emplace(m_queue->context());
        accept();
        return {};
    });
    if (result)
        return result;
    if (m_config.oscFeedback && m_config.oscFeedback->start() && m_config.oscClient)
        (void)m_config.oscClient->ping();
    return {};
}

void HTTPServer::stop()
{
    m_queue->sync([this] { closeEverythingOnQueue(); });
    if (m_config.oscFeedback)
        m_config.oscFeedback->stop();
}

void HTTPServer::closeEverythingOnQueue()
{
    auto streams = std::move(m_streams);
    m_streams.clear();
    for (auto& [key, entry] : streams) {
        if (m_config.sourceManager)
            m_config.sourceManager->deactivate(entry.sourceID);
        entry.connection->cancel();
    }
    std::error_code ignored;
    if (m_listener)
        m_listener->close(ignored);
    m_listener.reset();
    if (m_acceptRetryTimer)
        m_acceptRetryTimer->cancel();
    m_acceptRetryTimer.reset();
    for (auto const& connection : m_importConnections)
        connection->cancel();
    m_importConnections.clear();
}

void HTTPServer::accept()
{
    if (!m_listener)
        return;
    m_listener->async_accept([weak = weak_from_this()](std::error_code error, asio::ip::tcp::socket socket) {
        auto self = weak.lock();
        if (!self || !self->m_listener)
            return;
        if (error == asio::error::operation_aborted)
            return;
        if (error) {
            // Out of descriptors, the pending connection stays queued; wait for some to close instead of spinning.
            auto const delay = isOutOfDescriptors(error) ? kAcceptRetryDelay : std::chrono::milliseconds(0);
            self->m_acceptRetryTimer->expires_after(delay);
            self->m_acceptRetryTimer->async_wait([weak](std::error_code timerError) {
                auto server = weak.lock();
                if (!timerError && server)
                    server->accept();
            });
            return;
        }
        std::error_code ignored;
        socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        auto connection = std::make_shared<HTTPConnection>(std::move(socket), weak, self->m_requestBudget,
            HTTPConnection::Budget { &self->m_requestBudget->used, self->m_requestBudget->limit },
            self->m_config.limits.maxRequestBytes, self->m_config.limits.maxDeliveryBytes);
        connection->start();
        self->accept();
    });
}

void HTTPServer::send(Reply const& reply, std::shared_ptr<HTTPConnection> const& connection)
{
    connection->sendReply(reply);
}

void HTTPServer::route(std::shared_ptr<HTTPConnection> const& connection)
{
    try {
        auto const request = parseRequest(connection->request());
        if (!request) {
            connection->releaseRequest();
            send(textReply("400 Bad Request", "Bad request"), connection);
            return;
        }
        auto const match = matchRoute(request->method, request->path);
        if (match.needsControlOrigin && !isAllowedControlRequest(m_originRule, request->head)) {
            connection->releaseRequest();
            send(textReply("403 Forbidden", "Control origin not allowed"), connection);
            return;
        }
        dispatch(match, *request, connection);
    } catch (...) {
        // No request may take the server down; the client learns that this one failed.
        send(textReply("500 Internal Server Error", "Internal error"), connection);
    }
}

void HTTPServer::dispatch(
    RouteMatch match, ParsedRequest const& request, std::shared_ptr<HTTPConnection> const& connection)
{
    auto reply = [&](Reply const& r) {
        connection->releaseRequest();
        send(r, connection);
    };
    switch (match.route) {
    case Route::Preflight:
        return reply(makeReply("204 No Content", "text/plain", std::string_view()));
    case Route::PostScene:
        return reply(storeScene(request));
    case Route::GetSceneRevision:
        return reply(sceneRevisionReply());
    case Route::GetScene:
        return reply(storedDocumentReply(m_sceneData));
    case Route::PostImagCamera:
        return reply(storeCamera(request, imagCameraID(request.path)));
    case Route::PostViewportCamera:
        return reply(storeCamera(request, std::nullopt));
    case Route::PostVWXInspect:
        return inspectVWX(request, connection);
    case Route::GetImagCamera: {
        auto const found = m_imagCameraData.find(imagCameraID(request.path).value_or(0));
        return reply(storedDocumentReply(found == m_imagCameraData.end() ? nullptr : found->second));
    }
    case Route::GetViewportCamera:
        return reply(storedDocumentReply(m_viewportCameraData));
    case Route::GetRoomLights:
        return reply(roomLightsReply());
    case Route::PostRoomLightsUp:
        return reply(setRoomLights(1.0, "Lights up"));
    case Route::PostRoomLightsVideo:
        return reply(setRoomLights(0.25, "Video lighting"));
    case Route::GetColumnFeedback:
        return reply(columnFeedbackReply());
    case Route::GetExternalDisplay:
        return reply(externalDisplayReply());
    case Route::Status:
        return reply(statusReply());
    case Route::PostOSCPreviousColumn:
    case Route::PostOSCNextColumn:
        return reply(sendOSC(match.route));
    case Route::PostShowWindow:
        return reply(requestBridgeWindow());
    case Route::PostFullscreenOutput:
        return reply(requestFullscreenOutput(true));
    case Route::PostFullscreenOutputClose:
        return reply(requestFullscreenOutput(false));
    case Route::StudioPage:
        return reply(studioFileReply(m_config.webRoot, "studio.html"));
    case Route::OutputPage:
        return reply(studioFileReply(m_config.webRoot, "output.html"));
    case Route::ImagPage:
        return reply(studioFileReply(m_config.webRoot, "imag.html"));
    case Route::StudioFile:
        return reply(studioFileReply(m_config.webRoot, std::string_view(request.path).substr(1)));
    case Route::Stream: {
        auto sourceID = sourceIDFromPath(request.path, "/stream/", ".mjpeg");
        if (!sourceID)
            return reply(textReply("400 Bad Request", "Invalid source"));
        connection->releaseRequest();
        return startStream(std::move(*sourceID), request.fps, connection);
    }
    case Route::Snapshot:
        return reply(snapshotReply(request.path));
    case Route::NotFound:
        break;
    }
    reply(textReply("404 Not Found", "Not found"));
}

void HTTPServer::setPlaybackLayerName(std::string_view name)
{
    if (m_config.oscFeedback)
        m_config.oscFeedback->setPlaybackLayerName(name);
}

void HTTPServer::requestPlaybackTime()
{
    if (!m_config.oscFeedback || !m_config.oscClient)
        return;
    (void)m_config.oscClient->requestLayerTime(m_config.oscFeedback->currentPlayback().layerName);
}

bool HTTPServer::oscFeedbackListening() const
{
    return m_config.oscFeedback && m_config.oscFeedback->isListening();
}

std::optional<OrvandoColumnFeedback> HTTPServer::currentColumnFeedback() const
{
    return m_config.oscFeedback ? m_config.oscFeedback->currentColumn() : std::nullopt;
}

OrvandoPlaybackFeedback HTTPServer::currentPlaybackFeedback() const
{
    return m_config.oscFeedback ? m_config.oscFeedback->currentPlayback() : OrvandoPlaybackFeedback {};
}

OrvandoOSCFeedbackDiagnostics HTTPServer::oscFeedbackDiagnostics() const
{
    return m_config.oscFeedback ? m_config.oscFeedback->diagnostics() : OrvandoOSCFeedbackDiagnostics {};
}

std::size_t HTTPServer::openStreamCount() const
{
    return m_queue->sync([this] { return m_streams.size(); });
}

std::size_t HTTPServer::bufferedRequestBytes() const
{
    return m_requestBudget->used.load();
}

} // namespace bridge
