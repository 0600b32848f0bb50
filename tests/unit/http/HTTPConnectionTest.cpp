/*
 * Drives HTTPConnection over real loopback sockets, with a fake handler in place of the
 * application. The fixture accepts sockets on a serial queue and starts a connection for each,
 * while the test thread acts as the client and reads afterwards what the handler recorded. The
 * handler's outcome decides the path: a reply is written by the connection, whereas a stream or an
 * import passes the connection itself to the handler. State used by the accept loop is changed on
 * the queue or while no listener is open.
 */
#include "http/HTTPConnection.h"

#include "Eventually.h"
#include "TestClient.h"
#include "support/SerialQueue.h"

#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace bridge;
using namespace bridge::testing;

namespace {

// Answers every request with one outcome and remembers what it was asked; the connection reaches nothing else.
class FakeHandler : public RequestHandler {
public:
    explicit FakeHandler(RequestOutcome outcome)
        : m_outcome(std::move(outcome))
    {
    }

    RequestOutcome respond(RequestHead const&, std::string_view received) override
    {
        std::lock_guard lock(m_mutex);
        // Copied into a string of its own, because the view owns no bytes and the test reads the
        // record after the call has returned.
        m_requests.emplace_back(received);
        return m_outcome;
    }
    void startStream(StreamStart start, std::shared_ptr<HTTPConnection> const& connection) override
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the connection is cancelled, so the source is known by the time the
        // client sees the close.
        m_streamedSource = start.sourceID;
        connection->cancel();
    }
    void startImport(DeferredImport import, std::shared_ptr<HTTPConnection> const& connection) override
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the reply is sent, so a client that has its answer can rely on the count
        // being there.
        m_importedBytes = import.drawing->size();
        connection->sendReply(textReply("200 OK", "imported"));
    }

    std::vector<std::string> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::optional<std::string> streamedSource() const
    {
        std::lock_guard lock(m_mutex);
        return m_streamedSource;
    }
    std::optional<std::size_t> importedBytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_importedBytes;
    }

private:
    RequestOutcome m_outcome;
    // Calls arrive on the queue while the test reads from its own thread. It is mutable so that
    // the const getters can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::optional<std::string> m_streamedSource;
    std::optional<std::size_t> m_importedBytes;
};

// A loopback listener whose every accepted socket becomes a connection to the handler, on the queue.
class ConnectionFixture : public ::testing::Test {
protected:
    void listen(std::shared_ptr<FakeHandler> handler, std::size_t maxRequestBytes = 1 << 20)
    {
        m_handler = std::move(handler);
        m_queue.sync([&] {
            // Port 0 lets the system choose a free port, which is why the real one is read back in
            // the next line.
            m_acceptor.emplace(m_queue.context(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
            m_port = m_acceptor->local_endpoint().port();
            accept(maxRequestBytes);
        });
    }

    void accept(std::size_t maxRequestBytes)
    {
        // Each accepted socket arms the next accept, so one listener serves several requests.
        // Closing the acceptor completes the pending accept with an error, which ends the loop
        // before it touches the fixture.
        m_acceptor->async_accept([this, maxRequestBytes](std::error_code error, asio::ip::tcp::socket socket) {
            if (error)
                return;
            HTTPConnection::Limits const limits { { maxRequestBytes, 16 }, m_stallLimit };
            // No shared pointer to the connection is kept here, so after this statement it lives
            // by what start() has set going.
            std::make_shared<HTTPConnection>(std::move(socket), m_handler, nullptr, limits)->start();
            accept(maxRequestBytes);
        });
    }

    std::string ask(std::string_view request, bool finishSending = false) const
    {
        return bridge::testing::exchange(m_port, request, finishSending);
    }

    void TearDown() override
    {
        // Closed on the queue, where the accept loop uses it. Calling this twice does no harm, as
        // resetting an empty optional does nothing.
        m_queue.sync([&] { m_acceptor.reset(); });
    }

    // Declared before the acceptor so that it is destroyed after it: the acceptor belongs to this
    // queue's context.
    SerialQueue m_queue { "studio.ruvoze.bridge.test" };
    std::optional<asio::ip::tcp::acceptor> m_acceptor;
    std::shared_ptr<FakeHandler> m_handler;
    std::uint16_t m_port = 0;
    std::chrono::milliseconds m_stallLimit = kDefaultRequestStallLimit;
};

} // namespace

// Deliveries of 16 bytes at most, so every request below arrives in several pieces and is still handled once.
TEST_F(ConnectionFixture, HandsTheWholeRequestToTheHandlerOnceAndWritesItsReply)
{
    listen(std::make_shared<FakeHandler>(textReply("200 OK", "handled")));
    // The head is 40 bytes and the body 20, so at 16 bytes a time the 60 bytes take at least four
    // deliveries.
    std::string const request = "POST /x HTTP/1.1\r\nContent-Length: 20\r\n\r\n" + std::string(20, 'b');
    auto const reply = ask(request);
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
    EXPECT_EQ(body(reply), "handled");
    EXPECT_EQ(m_handler->requests(), std::vector<std::string> { request });
}

TEST_F(ConnectionFixture, RefusesWhatTheHandlerNeverSees)
{
    listen(std::make_shared<FakeHandler>(textReply("200 OK", "handled")), 64);
    struct Case {
        std::string request;
        bool finishSending;
        std::string statusLine;
        std::string body;
    };
    // With the limit of 64, the first request is too large at 87 bytes. The third holds 43 bytes,
    // so it is within the limit, but it has five of its nine announced body bytes when the client
    // finishes.
    Case const cases[] = {
        { "GET / HTTP/1.1\r\nX: " + std::string(64, 'x') + "\r\n\r\n", false, "HTTP/1.1 413 Payload Too Large",
            "Request too large" },
        { "GET / HTTP/1.1\r\n", true, "HTTP/1.1 400 Bad Request", "Incomplete request" },
        { "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nshort", true, "HTTP/1.1 400 Bad Request", "Incomplete request" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.request);
        auto const reply = ask(row.request, row.finishSending);
        EXPECT_EQ(statusLine(reply), row.statusLine);
        EXPECT_EQ(body(reply), row.body);
    }
    EXPECT_TRUE(m_handler->requests().empty());
}

TEST_F(ConnectionFixture, HandsItselfOverForAStreamOrAnImport)
{
    listen(std::make_shared<FakeHandler>(StreamStart { "camera", 5 }));
    // Empty because the fake handler cancels the connection without writing anything.
    EXPECT_EQ(ask("GET /stream/camera.mjpeg HTTP/1.1\r\n\r\n"), "");
    EXPECT_EQ(m_handler->streamedSource(), "camera");

    // Closes the first listener before listen() replaces m_handler from the test thread, so that
    // no accept reads the pointer meanwhile.
    TearDown();
    auto drawing = std::make_shared<const std::vector<std::uint8_t>>(600, std::uint8_t { 1 });
    listen(std::make_shared<FakeHandler>(DeferredImport { drawing }));
    EXPECT_EQ(body(ask("POST /api/vwx-inspect HTTP/1.1\r\n\r\n")), "imported");
    EXPECT_EQ(m_handler->importedBytes(), 600u);
}

TEST_F(ConnectionFixture, AConnectionWhoseHandlerIsGoneClosesWithoutAReply)
{
    listen(std::make_shared<FakeHandler>(textReply("200 OK", "handled")));
    std::weak_ptr<FakeHandler> const weak = m_handler;
    TestClient client(m_port);
    // The empty line is still missing, so the request stays unfinished while the handler is taken
    // away.
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n"));
    m_queue.sync([&] { m_handler.reset(); });
    // Shows that the connection holds no strong reference. The next two bytes complete the
    // request, which then has nobody to answer it.
    ASSERT_TRUE(weak.expired());
    ASSERT_TRUE(client.send("\r\n"));
    EXPECT_EQ(client.receiveAll(), "");
}
