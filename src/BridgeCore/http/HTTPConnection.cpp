#include "HTTPConnection.h"

#include <asio/write.hpp>

#include <chrono>

namespace bridge {

namespace {

// After the reply the peer gets time to read it and close; closing with its bytes still unread would reset
// the connection and could discard the reply before the peer reads it.
constexpr auto kLingerAfterReply = std::chrono::seconds(5);

} // namespace

HTTPConnection::HTTPConnection(asio::ip::tcp::socket socket, std::weak_ptr<RequestHandler> handler,
    std::shared_ptr<RequestBudget> budget, Limits limits)
    : m_socket(std::move(socket))
    , m_handler(std::move(handler))
    , m_budget(std::move(budget))
    , m_limits(limits)
    , m_framer(limits.framing)
{
}

HTTPConnection::~HTTPConnection()
{
    releaseRequest();
}

void HTTPConnection::start()
{
    receive();
}

bool HTTPConnection::reserveBudget(std::size_t length)
{
    if (m_budget && !m_budget->take(m_reservedBytes, length))
        return false;
    m_reservedBytes += length;
    return true;
}

void HTTPConnection::releaseRequest()
{
    if (m_budget && m_reservedBytes > 0)
        m_budget->give(m_reservedBytes);
    m_reservedBytes = 0;
    m_buffer.release();
}

// Waits for bytes before making room for them, so an idle connection holds no buffer at all.
void HTTPConnection::receive()
{
    m_socket.async_wait(asio::socket_base::wait_read,
        [self = shared_from_this()](std::error_code error) { self->readAvailable(error); });
}

void HTTPConnection::readAvailable(std::error_code error)
{
    if (!m_receiving)
        return;
    if (error) {
        handleDelivery(error, 0);
        return;
    }
    std::error_code ignored;
    m_socket.non_blocking(true, ignored);
    auto const pending = m_socket.available(ignored);
    // At least one byte, so that a peer that finished sending shows as end of stream.
    auto const chunk = std::min(m_limits.framing.maxDeliveryBytes, std::max<std::size_t>(pending, 1));
    auto const room = m_buffer.room(chunk);
    if (!room) {
        // Refused like a request over the limit: the client learns why instead of finding the socket closed.
        refuse(textReply("413 Payload Too Large", "Request too large"));
        return;
    }
    auto const length = m_socket.read_some(asio::buffer(room->data(), room->size()), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
        receive();
        return;
    }
    handleDelivery(error, length);
}

void HTTPConnection::handleDelivery(std::error_code error, std::size_t length)
{
    m_buffer.fill(length);
    auto handler = m_handler.lock();
    bool const peerFinished = error == asio::error::eof;
    if (!handler || (error && !peerFinished)) {
        cancel();
        return;
    }
    if (length > 0 && !reserveBudget(length)) {
        refuse(textReply("413 Payload Too Large", "Request too large"));
        return;
    }
    if (length > 0)
        noteArrival();
    switch (m_framer.assess(m_buffer.bytes())) {
    case Framing::TooLarge:
        refuse(textReply("413 Payload Too Large", "Request too large"));
        return;
    case Framing::Complete:
        handleRequest(*handler);
        return;
    case Framing::Incomplete:
        break;
    }
    if (!peerFinished) {
        receive();
        return;
    }
    refuse(textReply("400 Bad Request", "Incomplete request"));
}

void HTTPConnection::refuse(Reply const& reply)
{
    stopReceiving();
    releaseRequest();
    sendReply(reply);
}

void HTTPConnection::noteArrival()
{
    m_lastArrival = std::chrono::steady_clock::now();
    if (!m_stallTimer) {
        m_stallTimer.emplace(m_socket.get_executor());
        watchForStall(m_limits.stallLimit);
    }
}

// One timer per request, not one per delivery: when it fires early because bytes came since, it waits again for
// what is left of the limit.
void HTTPConnection::watchForStall(std::chrono::steady_clock::duration wait)
{
    m_stallTimer->expires_after(wait);
    m_stallTimer->async_wait([weak = weak_from_this()](std::error_code error) {
        auto self = weak.lock();
        if (error || !self || !self->m_receiving)
            return;
        auto const quiet = std::chrono::steady_clock::now() - self->m_lastArrival;
        if (quiet < self->m_limits.stallLimit) {
            self->watchForStall(self->m_limits.stallLimit - quiet);
            return;
        }
        std::error_code ignored;
        self->m_socket.cancel(ignored);
        self->refuse(textReply("408 Request Timeout", "Request timed out"));
    });
}

void HTTPConnection::stopReceiving()
{
    m_receiving = false;
    if (m_stallTimer)
        m_stallTimer->cancel();
}

// The handler reads the request while this connection holds its bytes; they are released before anything is
// written, so a stream or a waiting import holds no request buffer.
void HTTPConnection::handleRequest(RequestHandler& handler)
{
    stopReceiving();
    auto outcome = handler.respond(*m_framer.head(), m_buffer.bytes());
    releaseRequest();
    act(handler, std::move(outcome));
}

void HTTPConnection::act(RequestHandler& handler, RequestOutcome outcome)
{
    if (auto* reply = std::get_if<Reply>(&outcome)) {
        sendReply(*reply);
        return;
    }
    if (auto* stream = std::get_if<StreamStart>(&outcome)) {
        handler.startStream(std::move(*stream), shared_from_this());
        return;
    }
    handler.startImport(std::move(std::get<DeferredImport>(outcome)), shared_from_this());
}

void HTTPConnection::sendReply(Reply const& reply)
{
    auto head = std::make_shared<std::string>(encodeReplyHead(reply.status, reply.contentType, reply.bodySize()));
    std::vector<asio::const_buffer> buffers { asio::buffer(*head) };
    if (reply.body && !reply.body->empty())
        buffers.push_back(asio::buffer(*reply.body));
    asio::async_write(
        m_socket, buffers, [self = shared_from_this(), head, body = reply.body](std::error_code error, std::size_t) {
            if (error) {
                self->cancel();
                return;
            }
            self->lingerThenClose();
        });
}

void HTTPConnection::watchForClose(std::function<void()> closed)
{
    m_socket.async_read_some(asio::buffer(m_discard),
        [self = shared_from_this(), closed = std::move(closed)](std::error_code error, std::size_t) mutable {
            if (error) {
                closed();
                return;
            }
            self->watchForClose(std::move(closed));
        });
}

void HTTPConnection::watchForDisconnect(std::function<void()> disconnected, std::function<void()> finishedSending)
{
    m_socket.async_read_some(asio::buffer(m_discard),
        [self = shared_from_this(), disconnected = std::move(disconnected),
            finishedSending = std::move(finishedSending)](std::error_code error, std::size_t) mutable {
            if (error == asio::error::eof) {
                // Reading again would only find the end again; the reset of a peer that closed wakes this wait.
                self->m_socket.async_wait(asio::socket_base::wait_error,
                    [self, disconnected = std::move(disconnected)](std::error_code) { disconnected(); });
                if (finishedSending)
                    finishedSending();
                return;
            }
            if (error) {
                disconnected();
                return;
            }
            self->watchForDisconnect(std::move(disconnected), std::move(finishedSending));
        });
}

void HTTPConnection::finishSending()
{
    releaseRequest();
    std::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    m_lingerTimer.emplace(m_socket.get_executor());
    m_lingerTimer->expires_after(kLingerAfterReply);
    m_lingerTimer->async_wait([weak = weak_from_this()](std::error_code error) {
        if (error)
            return;
        if (auto self = weak.lock())
            self->cancel();
    });
}

void HTTPConnection::lingerThenClose()
{
    finishSending();
    watchForClose([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->cancel();
    });
}

void HTTPConnection::cancel()
{
    stopReceiving();
    std::error_code ignored;
    if (m_lingerTimer)
        m_lingerTimer->cancel();
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    releaseRequest();
}

} // namespace bridge
