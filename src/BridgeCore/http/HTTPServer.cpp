#include "HTTPServer.h"

#include "HTTPConnection.h"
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

// Out of descriptors, accepting is tried again this often: 50 failed calls a second cost nothing measurable, and a
// client waiting in the backlog is served well within a tenth of a second of a descriptor coming free.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(20);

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
    , m_requestBudget(std::make_shared<RequestBudget>(m_config.requestBudgetBytes))
{
    m_originRule = OriginRule { m_config.hostedStudioOrigin, m_config.port, m_config.bindHost };
    if (!m_config.inspectVWX) {
        if (!m_config.vwxViewerExtractor)
            m_config.vwxViewerExtractor = VWXViewerExtractor::createDefault();
        m_config.inspectVWX = [extractor = m_config.vwxViewerExtractor](
                                  std::vector<std::uint8_t> const& drawing) { return extractor->inspect(drawing); };
    }
}

HTTPServer::~HTTPServer() noexcept
{
    // Sockets and timers belong to the queue's thread: they are closed there, in place when the last owner is
    // released inside one of the queue's own handlers. With no strong owner left, no handler touches them now.
    try {
        auto teardown = [listener = std::exchange(m_listener, std::nullopt),
                            retryTimer = std::exchange(m_acceptRetryTimer, std::nullopt),
                            streams = std::exchange(m_streams, {}), sourceManager = m_config.sourceManager,
                            importConnections = std::exchange(m_importConnections, {})]() mutable {
            cancelStreams(std::move(streams), sourceManager.get());
            std::error_code ignored;
            if (listener)
                listener->close(ignored);
            if (retryTimer)
                retryTimer->cancel();
            for (auto const& connection : importConnections)
                connection->cancel();
        };
        if (m_queue->isCurrent())
            teardown();
        else
            // Not waited for: m_queue, destroyed right after this body, runs what was posted before it ends.
            m_queue->async(std::move(teardown));
    } catch (...) {
        // Only allocation can fail here; the members then close where they are, as the queue ends next.
    }
}

std::error_code HTTPServer::start()
{
    return m_queue->sync([this]() -> std::error_code {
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
}

void HTTPServer::stop()
{
    m_queue->sync([this] {
        endStreamsOnQueue();
        stopListeningOnQueue();
    });
}

void HTTPServer::stopListeningOnQueue()
{
    std::error_code ignored;
    if (m_listener)
        m_listener->close(ignored);
    m_listener.reset();
    if (m_acceptRetryTimer)
        m_acceptRetryTimer->cancel();
    m_acceptRetryTimer.reset();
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
            HTTPConnection::Limits { self->m_config.limits, self->m_config.requestStallLimit });
        connection->start();
        self->accept();
    });
}

std::size_t HTTPServer::openStreamCount() const
{
    return m_queue->sync([this] { return m_streams.size(); });
}

std::size_t HTTPServer::bufferedRequestBytes() const
{
    return m_requestBudget->used();
}

} // namespace bridge
