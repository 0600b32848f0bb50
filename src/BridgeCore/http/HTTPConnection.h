#pragma once

#include "Reply.h"
#include "RequestBudget.h"
#include "RequestBuffer.h"
#include "RequestFraming.h"
#include "RequestHandler.h"
#include "RequestOutcome.h"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace bridge {

/// One accepted socket: reads one request, then either replies and closes or becomes an MJPEG stream.
/// Every handler runs on the socket's queue, where its request handler runs too.
class HTTPConnection : public std::enable_shared_from_this<HTTPConnection> {
public:
    struct Limits {
        FramingLimits framing;
        /// A request whose bytes stop arriving for this long is answered "408 Request Timeout"; a connection that
        /// has sent nothing yet waits for as long as it likes, since it holds no buffer.
        std::chrono::milliseconds stallLimit = kDefaultRequestStallLimit;
    };

    /// Once the handler is gone the connection is cancelled at its next delivery, without a reply. Without a
    /// budget the connection's requests are bounded by their own size limit alone.
    HTTPConnection(asio::ip::tcp::socket socket, std::weak_ptr<RequestHandler> handler,
        std::shared_ptr<RequestBudget> budget, Limits limits);
    ~HTTPConnection();

    void start();

    /// Writes one reply as a single gathered send, then closes: no keep-alive, no pipelining.
    void sendReply(Reply const& reply);

    /// Writes the buffers as one message; the handler gets the outcome. The caller keeps the bytes alive.
    template<typename ConstBuffers, typename Completion>
    void write(ConstBuffers const& buffers, Completion&& completion)
    {
        asio::async_write(m_socket, buffers,
            [self = shared_from_this(), completion = std::forward<Completion>(completion)](
                std::error_code error, std::size_t) mutable { completion(error); });
    }

    /// Keeps one read pending so that a client that goes away is noticed at once; its end of stream counts as gone.
    void watchForClose(std::function<void()> closed);
    /// The same for a viewer, whose end of stream only says that it sends nothing more: it may still read, so
    /// from then on only a reset or hang-up counts as gone (or a send that fails, which its writer sees).
    /// `finishedSending` is told of that end, so that the writer can make the peer answer a write.
    void watchForDisconnect(std::function<void()> disconnected, std::function<void()> finishedSending = {});

    /// Ends the connection gracefully: no more bytes from us, then closed once the peer closes or after a while.
    /// Whoever reads the socket (a close watcher) must cancel the connection when the peer's end arrives.
    void finishSending();

    void cancel();
    bool isOpen() const { return m_socket.is_open(); }
    /// The queue where every handler of the connection runs.
    asio::any_io_executor executor() { return m_socket.get_executor(); }

private:
    void receive();
    void readAvailable(std::error_code error);
    void handleDelivery(std::error_code error, std::size_t length);
    /// Answers without handling the request, whose bytes are given back first.
    void refuse(Reply const& reply);
    void handleRequest(RequestHandler& handler);
    void act(RequestHandler& handler, RequestOutcome outcome);
    void lingerThenClose();
    bool reserveBudget(std::size_t length);
    void releaseRequest();
    /// Notes the arrival of a request's bytes; the first starts the watch for a stall.
    void noteArrival();
    void watchForStall(std::chrono::steady_clock::duration wait);
    void stopReceiving();

    asio::ip::tcp::socket m_socket;
    std::weak_ptr<RequestHandler> m_handler;
    std::shared_ptr<RequestBudget> m_budget;
    std::size_t m_reservedBytes = 0;
    Limits m_limits;
    RequestFramer m_framer;
    RequestBuffer m_buffer;
    /// Until the request is handed over or refused; a read that ends after that finds nothing to do.
    bool m_receiving = true;
    std::chrono::steady_clock::time_point m_lastArrival;
    std::optional<asio::steady_timer> m_stallTimer;
    std::optional<asio::steady_timer> m_lingerTimer;
    std::array<char, 512> m_discard {};
};

} // namespace bridge
