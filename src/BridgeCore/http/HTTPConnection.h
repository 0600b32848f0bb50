#pragma once

#include "Reply.h"
#include "RequestBuffer.h"
#include "RequestFraming.h"
#include "RequestOutcome.h"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace bridge {

class HTTPServer;

/// One accepted socket: reads one request, then either replies and closes or becomes an MJPEG stream.
/// Every handler runs on the server's queue.
class HTTPConnection : public std::enable_shared_from_this<HTTPConnection> {
public:
    struct Budget {
        std::atomic<std::size_t>* used = nullptr;
        std::size_t limit = 0;
    };

    HTTPConnection(asio::ip::tcp::socket socket, std::weak_ptr<HTTPServer> server, std::shared_ptr<void> budgetOwner,
        Budget budget, std::size_t maxRequestBytes, std::size_t maxDeliveryBytes);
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
    /// The server's queue, where every handler of the connection runs.
    asio::any_io_executor executor() { return m_socket.get_executor(); }

private:
    void receive();
    void readAvailable(std::error_code error);
    void handleDelivery(std::error_code error, std::size_t length);
    void handleRequest(HTTPServer& server);
    void act(HTTPServer& server, RequestOutcome outcome);
    void lingerThenClose();
    bool reserveBudget(std::size_t length);
    void releaseRequest();

    asio::ip::tcp::socket m_socket;
    std::weak_ptr<HTTPServer> m_server;
    std::shared_ptr<void> m_budgetOwner;
    Budget m_budget;
    std::size_t m_reservedBytes = 0;
    std::size_t m_maxRequestBytes;
    std::size_t m_maxDeliveryBytes;
    RequestFramer m_framer;
    RequestBuffer m_buffer;
    std::optional<asio::steady_timer> m_lingerTimer;
    std::array<char, 512> m_discard {};
};

} // namespace bridge
