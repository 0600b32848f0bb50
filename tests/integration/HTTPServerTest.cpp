/*
 * Drives HTTPServer over real loopback connections and checks its replies, buffering limits,
 * lifetime and import hook. Tests send raw request bytes through exchange or a TestClient and
 * compare the status line, headers and body that come back. Effects the server reaches in its own
 * time are polled with eventually(), while plain expectations mark what must already hold when a
 * call returns. Config callbacks can run beside the test body, so state shared with them goes
 * through a mutex, atomics or promises. A closing request for an unknown path often serves as
 * proof that the server still answers after what was done to it.
 */
#include "http/HTTPServer.h"

#include "Eventually.h"
#include "HeldPort.h"
#include "ReplyBytes.h"
#include "TestClient.h"
#include "support/FileDescriptor.h"
#include "vwx/VWXViewerExtractorError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace bridge;
using namespace bridge::testing;
using namespace std::chrono_literals;

namespace {

class HTTPServerTest : public ::testing::Test {
protected:
    // Port and host are overwritten, so a passed config only contributes its other settings. Port
    // 0 lets the system pick a free one, which callers read back with port(). A truthy result of
    // start() is an error. The check is an EXPECT because gtest's ASSERT macros cannot be used in
    // a function that returns a value.
    std::shared_ptr<HTTPServer> startServer(HTTPServerConfig config = {})
    {
        config.port = 0;
        config.bindHost = "127.0.0.1";
        auto server = HTTPServer::create(std::move(config));
        EXPECT_FALSE(server->start());
        return server;
    }
};

// Compared with whole replies, so such a check covers the head as well as the body.
std::string const kNotFound(kNotFoundReply);

/// The number of connections waiting in a loopback listener's accept queue, as the kernel reports it: the
/// rx_queue column of the listening socket's row in /proc/net/tcp. The file is opened once and read from its
/// start each time, so reading takes no descriptor.
class ListenQueue {
public:
    explicit ListenQueue(std::uint16_t port)
        : m_file(::open("/proc/net/tcp", O_RDONLY | O_CLOEXEC))
        , m_localAddress(localAddress(port))
    {
    }

    // Returns 0 both for an empty queue and when no row matches, which includes a table that could
    // not be read. Callers can therefore rely only on a value above 0.
    std::size_t waiting() const
    {
        std::string table;
        char chunk[4096];
        ssize_t length = 0;
        ::lseek(m_file.get(), 0, SEEK_SET);
        // The table is collected in full before it is split, since a read may end in the middle of
        // a row.
        while ((length = ::read(m_file.get(), chunk, sizeof chunk)) > 0)
            table.append(chunk, static_cast<std::size_t>(length));
        std::istringstream rows(table);
        std::string row;
        while (std::getline(rows, row)) {
            std::istringstream fields(row);
            std::string slot, local, remote, state, queues;
            // The first five columns are enough. The fifth holds both queues in hex as tx:rx, so
            // "00000000:0000000A" is cut after the colon and read in base 16 as 10 waiting
            // connections.
            fields >> slot >> local >> remote >> state >> queues;
            if (local == m_localAddress && state == "0A") // TCP_LISTEN
                return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
        }
        return 0;
    }

private:
    static std::string localAddress(std::uint16_t port)
    {
        char text[16];
        // The port is printed as an ordinary number in four upper-case hex digits, as the kernel
        // does: 8080 gives "0100007F:1F90". That is 13 characters and the terminator, which fits
        // the 16 bytes.
        std::snprintf(text, sizeof text, "0100007F:%04X", port); // 127.0.0.1 in the kernel's byte order
        return text;
    }

    // waiting() moves this file's offset although it is const, so one ListenQueue must not be read
    // from two threads at once.
    FileDescriptor m_file;
    std::string m_localAddress;
};

} // namespace

TEST_F(HTTPServerTest, AnswersInTheOneReplyFormatAndCloses)
{
    auto server = startServer();
    EXPECT_EQ(exchange(server->port(), "GET /api/unknown HTTP/1.1\r\nHost: x\r\n\r\n"), kNotFound);
    // A 204 carries no content, yet the reply format still gives it a type and a length of 0.
    auto const preflight
        = exchange(server->port(), "OPTIONS /api/scene HTTP/1.1\r\nOrigin: https://evil.example\r\n\r\n");
    EXPECT_EQ(statusLine(preflight), "HTTP/1.1 204 No Content");
    EXPECT_EQ(headerValue(preflight, "Content-Type"), "text/plain");
    EXPECT_EQ(headerValue(preflight, "Content-Length"), "0");
    EXPECT_EQ(body(preflight), "");
}

TEST_F(HTTPServerTest, BadRequestsGetTheirRepliesAndTheServerKeepsServing)
{
    auto server = startServer();
    struct Case {
        char const* name;
        std::string bytes;
        // Passed to exchange as its last argument. The rows that expect "Incomplete request" set
        // it: such a request can only be called incomplete once no more bytes will come.
        bool finish;
        std::string expectedStatus;
        std::string expectedBody;
    };
    // The Garbage bytes begin with a zero, so that string needs its explicit length: 4 raw bytes
    // and the 8 of " garbage" make 12. Built from the bare literal it would be empty. The
    // NonNumericLength row shows that an unreadable length does not spoil a request by itself, as
    // the route still decides the reply.
    std::vector<Case> const cases = {
        { "OneToken", "GET\r\n\r\n", false, "HTTP/1.1 400 Bad Request", "Bad request" },
        { "HalfAHeadThenClose", "GET /api/sta", true, "HTTP/1.1 400 Bad Request", "Incomplete request" },
        { "HeadNotUTF8", "GET /\xFF\xFE HTTP/1.1\r\n\r\n", true, "HTTP/1.1 400 Bad Request", "Incomplete request" },
        { "Garbage", std::string("\x00\x01\x02\xFF garbage", 12), true, "HTTP/1.1 400 Bad Request",
            "Incomplete request" },
        { "BodyShortThenClose", "POST /api/scene HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}", true,
            "HTTP/1.1 400 Bad Request", "Incomplete request" },
        { "NonNumericLength", "GET /api/unknown HTTP/1.1\r\nContent-Length: abc\r\n\r\n", false,
            "HTTP/1.1 404 Not Found", "Not found" },
        { "TraversalDecoded", "GET /assets/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n\r\n", false, "HTTP/1.1 404 Not Found",
            "Offline Studio is not installed" },
        { "MalformedStreamID", "GET /stream/%zz.mjpeg HTTP/1.1\r\n\r\n", false, "HTTP/1.1 400 Bad Request",
            "Invalid source" },
    };
    // All rows go to the same server, so a row that left it broken would also show in the rows
    // after it.
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        auto const reply = exchange(server->port(), row.bytes, row.finish);
        EXPECT_EQ(statusLine(reply), row.expectedStatus);
        EXPECT_EQ(body(reply), row.expectedBody);
    }
    EXPECT_EQ(exchange(server->port(), "GET /api/unknown HTTP/1.1\r\n\r\n"), kNotFound);
}

TEST_F(HTTPServerTest, RequestsInPiecesAreRoutedOnceComplete)
{
    auto server = startServer();
    TestClient client(server->port());
    std::string const scene = R"({"revision":7,"objects":[]})";
    // The header name is in lower case, so the body is only found if names are matched without
    // regard to case.
    std::string const request
        = "POST /api/scene HTTP/1.1\r\ncontent-length: " + std::to_string(scene.size()) + "\r\n\r\n" + scene;
    // The head is 48 bytes and the scene 27, so the 75 bytes go out in 15 pieces. The blank line
    // that ends the head starts at byte 44, the last of the ninth piece, and its other three bytes
    // come in the tenth. The server must find it across that split.
    for (std::size_t offset = 0; offset < request.size(); offset += 5) {
        ASSERT_TRUE(client.send(request.substr(offset, 5)));
        // A pause so that the pieces tend to arrive in reads of their own; the reply is the same either way.
        std::this_thread::sleep_for(1ms);
    }
    auto const reply = client.receiveAll();
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
    EXPECT_EQ(body(reply), "Scene updated");
    // Reading the scene back over a new connection shows that the pieces were joined without loss.
    EXPECT_EQ(body(exchange(server->port(), "GET /api/scene HTTP/1.1\r\n\r\n")), scene);
}

TEST_F(HTTPServerTest, RequestOverTheLimitIsRefused)
{
    HTTPServerConfig config;
    config.limits.maxRequestBytes = 1000;
    auto server = startServer(std::move(config));
    // The announced length and the bytes sent are both over the limit of 1000, so a refusal is due
    // whichever of them the server looks at.
    std::string const request = "POST /api/scene HTTP/1.1\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, ' ');
    auto const reply = exchange(server->port(), request);
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(body(reply), "Request too large");
}

// Many requests that each stay under their own cap must not together exhaust memory.
TEST_F(HTTPServerTest, OneBudgetForAllBufferedRequests)
{
    HTTPServerConfig config;
    config.requestBudgetBytes = 300'000;
    auto server = startServer(std::move(config));
    // The announced million bytes never arrive in full, so an accepted upload stays incomplete and
    // keeps its share of the budget.
    std::string const head = "POST /api/scene HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n";
    TestClient first(server->port());
    ASSERT_TRUE(first.send(head + std::string(200'000, ' ')));
    // The first upload has to be in the buffer before the second starts, or either of them could
    // be the one refused. Together they would need over 400,000 bytes of a 300,000 byte budget.
    EXPECT_TRUE(eventually([&] { return server->bufferedRequestBytes() >= 200'000; }))
        << server->bufferedRequestBytes();

    TestClient second(server->port());
    ASSERT_TRUE(second.send(head + std::string(200'000, ' ')));
    auto const refused = second.receiveAll();
    EXPECT_EQ(statusLine(refused), "HTTP/1.1 413 Payload Too Large");

    // Closing in the middle of a body must give the buffered bytes back. Otherwise abandoned
    // uploads would use up the budget for good.
    first.close();
    EXPECT_TRUE(eventually([&] { return server->bufferedRequestBytes() == 0; })) << server->bufferedRequestBytes();
    EXPECT_EQ(exchange(server->port(), "GET /api/unknown HTTP/1.1\r\n\r\n"), kNotFound);
}

// Two uploads that stop just under their own limit would together fill the whole budget; the second is refused
// before it reaches the allowance, so that a status request is still served while the first stays buffered.
TEST_F(HTTPServerTest, StalledUploadsLeaveRoomForOrdinaryRequests)
{
    HTTPServerConfig config;
    config.limits.maxRequestBytes = 512 * 1024;
    config.requestBudgetBytes = 2 * config.limits.maxRequestBytes;
    auto server = startServer(std::move(config));
    // This length is far above the per-request limit, yet the first upload is expected to stay
    // buffered: here the bytes received count, not the announcement.
    std::string const head = "POST /api/vwx-inspect HTTP/1.1\r\nContent-Length: 536870000\r\n\r\n";
    // Head and filler together are 8 bytes short of the limit, 524,280 in all. Two of them would
    // take 1,048,560 of the 1,048,576 budget bytes and leave 16, too few for even a short status
    // request.
    auto const upload = head + std::string(512 * 1024 - head.size() - 8, 'v');
    TestClient first(server->port());
    ASSERT_TRUE(first.send(upload));
    ASSERT_TRUE(eventually([&] { return server->bufferedRequestBytes() == upload.size(); }))
        << server->bufferedRequestBytes();

    TestClient second(server->port());
    (void)second.send(upload); // cut short once refused
    EXPECT_EQ(statusLine(second.receiveAll()), "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(statusLine(exchange(server->port(), "GET /api/status HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
    // Exactly the first upload is still held, so neither the refused one nor the status request
    // left anything behind.
    EXPECT_EQ(server->bufferedRequestBytes(), upload.size());
}

// A request that stops arriving gives its bytes back after the stall limit; a connection that sent nothing is left
// alone, as it holds nothing.
TEST_F(HTTPServerTest, ARequestThatStopsArrivingIsAnsweredAndAnIdleConnectionIsNot)
{
    HTTPServerConfig config;
    config.requestStallLimit = 100ms;
    auto server = startServer(std::move(config));
    // Connected before the stalled client, so it has been silent at least as long when that one
    // gets its 408.
    TestClient idle(server->port());
    TestClient stalled(server->port());
    // Only 11 of the 100 announced body bytes are sent, which leaves the request waiting for the
    // rest.
    ASSERT_TRUE(stalled.send("POST /api/scene HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"revision\""));
    auto const reply = stalled.receiveAll();
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 408 Request Timeout");
    EXPECT_EQ(body(reply), "Request timed out");
    EXPECT_EQ(server->bufferedRequestBytes(), 0u);

    ASSERT_TRUE(idle.send("GET /api/unknown HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(idle.receiveAll(), kNotFound);
}

TEST_F(HTTPServerTest, IdleConnectionsStayOpenAndDoNotBlockOthers)
{
    auto server = startServer();
    // The clients are kept here so that their connections are still open while the last request is
    // made.
    std::vector<std::unique_ptr<TestClient>> idle;
    for (int i = 0; i < 50; ++i)
        idle.push_back(std::make_unique<TestClient>(server->port()));
    EXPECT_EQ(exchange(server->port(), "GET /api/unknown HTTP/1.1\r\n\r\n"), kNotFound);
}

TEST_F(HTTPServerTest, StartTwiceListensOnceAndStopFreesThePortAtOnce)
{
    auto server = startServer();
    auto const port = server->port();
    // A second start on a running server is not an error.
    EXPECT_FALSE(server->start());
    server->stop();
    HTTPServerConfig config;
    config.port = port;
    auto replacement = HTTPServer::create(std::move(config));
    // There is no polling here: stop() must have let go of the port by the time it returns.
    ASSERT_FALSE(replacement->start());
    EXPECT_EQ(exchange(port, "GET /api/unknown HTTP/1.1\r\n\r\n"), kNotFound);

    HTTPServerConfig clash;
    clash.port = port;
    // The replacement still listens on the port, and start() hands the failure back as its result.
    EXPECT_TRUE(HTTPServer::create(std::move(clash))->start()) << "a port in use is reported";
}

namespace {

// Whether a new listener could take the port now, as a restarted server would (address reuse on, as the server's).
bool portCanBeBound(std::uint16_t port)
{
    // Both steps are needed. With address reuse on, Linux can let two sockets bind the same port
    // as long as neither listens, so a bind alone does not prove the port is free.
    HeldPort probe(SOCK_STREAM, true, port);
    return probe.bound() && probe.listen();
}

} // namespace

TEST_F(HTTPServerTest, TheLastOwnerGoneFreesThePortFromAnyThread)
{
    {
        auto server = startServer();
        auto const port = server->port();
        // An open connection must not keep the server, and with it the port, alive.
        TestClient idle(port);
        // Shows that the probe does fail while the server listens. Without this the later success
        // would prove nothing.
        ASSERT_FALSE(portCanBeBound(port));
        server.reset();
        EXPECT_TRUE(eventually([port] { return portCanBeBound(port); })) << "released from the main thread";
    }
    {
        // The last owner is dropped inside a handler on the server's own queue: the screen count is read there.
        std::mutex mutex;
        std::shared_ptr<HTTPServer> owner;
        HTTPServerConfig config;
        // Runs while the server is handling the request, and drops the only reference the test
        // holds. The server must stay usable until that handler has finished its reply.
        config.screenCount = [&mutex, &owner] {
            std::lock_guard lock(mutex);
            owner.reset();
            return 1;
        };
        // The port is copied out because owner is null once the request has been handled.
        std::uint16_t port = 0;
        {
            // Held during the assignment so that the callback, which takes the same mutex, cannot
            // see owner half set.
            std::lock_guard lock(mutex);
            owner = startServer(std::move(config));
            port = owner->port();
        }
        ASSERT_FALSE(portCanBeBound(port));
        auto const reply = exchange(port, "GET /api/external-display HTTP/1.1\r\n\r\n");
        EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK") << "the request in hand is still answered";
        EXPECT_TRUE(eventually([port] { return portCanBeBound(port); })) << "released from its own queue";
        std::lock_guard lock(mutex);
        EXPECT_EQ(owner, nullptr);
    }
}

TEST_F(HTTPServerTest, ServesTheStudioFiles)
{
    // The process id keeps test processes that run side by side out of each other's directory.
    auto const root = std::filesystem::temp_directory_path() / ("bridge-studio-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "assets");
    // The stream is a temporary, closed at the end of the statement, so the content is on disk
    // before the server is asked for it.
    std::ofstream(root / "studio.html") << "<html>studio</html>";
    std::ofstream(root / "assets" / "app.js") << "let a;";
    HTTPServerConfig config;
    config.webRoot = root;
    auto server = startServer(std::move(config));
    // Neither the DELETE method, the trailing slash nor the query keeps this route from giving the
    // page.
    auto const page = exchange(server->port(), "DELETE /studio/?x=1 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(headerValue(page, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(body(page), "<html>studio</html>");
    auto const script = exchange(server->port(), "GET /assets/app.js HTTP/1.1\r\n\r\n");
    EXPECT_EQ(headerValue(script, "Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(body(exchange(server->port(), "GET /output HTTP/1.1\r\n\r\n")), "Not found");
    // The checks above are EXPECTs, which carry on after a failure, so a failed one still reaches
    // this removal.
    std::filesystem::remove_all(root);
}

TEST_F(HTTPServerTest, ReleasingTheLastOwnerClosesTheListener)
{
    auto server = startServer();
    auto const port = server->port();
    std::weak_ptr<HTTPServer> weak = server;
    server.reset();
    // Checked at once rather than polled: nothing inside the server may hold a lasting reference
    // to it, such as a pending accept would if it owned the server.
    EXPECT_TRUE(weak.expired());
    TestClient client(port, 500);
    EXPECT_EQ(client.receiveAll(), "");
}

// With no descriptors left the listener backs off and keeps accepting once some are free again.
TEST_F(HTTPServerTest, RecoversWhenDescriptorsRunOut)
{
    auto server = startServer();
    // Both opened while descriptors are still free: the queue is read through one, the other is given up for the
    // last client.
    ListenQueue const queue(server->port());
    FileDescriptor spare(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(spare.isOpen());
    rlimit original {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    std::vector<std::unique_ptr<TestClient>> clients;
    rlimit tight = original;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without privileges. Descriptors that are already open keep working.
    tight.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Each connection costs one descriptor here and one in the server, so the process runs out. Connect until no
    // client can and a connection waits in the listener's queue: the server has no descriptor to accept it with.
    // When the server took every connection first, the spare makes room for one more.
    auto const outOfDescriptorsWithOneWaiting = [&] {
        auto client = std::make_unique<TestClient>(server->port(), 200);
        // The kernel completes a connection before the server accepts it, so a connected client
        // does not mean the server had a descriptor for it. The client is kept so that its own
        // descriptor stays in use.
        if (client->connected()) {
            clients.push_back(std::move(client));
            return false;
        }
        if (queue.waiting() > 0)
            return true;
        spare.reset();
        return false;
    };
    ASSERT_TRUE(eventually(outOfDescriptorsWithOneWaiting));
    // Hanging up frees the clients' descriptors here and lets the server release its own, which
    // the exchange below needs on both sides.
    clients.clear();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
    EXPECT_EQ(exchange(server->port(), "GET /api/unknown HTTP/1.1\r\n\r\n"), kNotFound);
}

TEST_F(HTTPServerTest, ImportsRunOneAfterAnotherWhileTheServerGoesOnServing)
{
    std::mutex mutex;
    std::vector<std::size_t> order;
    std::atomic<int> running { 0 };
    std::atomic<int> started { 0 };
    std::atomic<bool> overlapped { false };
    std::promise<void> secondSent;
    // A shared future, because both imports wait on the same signal and the callback keeps its own
    // copy.
    auto const secondSentFuture = secondSent.get_future().share();
    HTTPServerConfig config;
    config.inspectVWX = [&, secondSentFuture](std::vector<std::uint8_t> const& drawing) -> VWXInspectResult {
        // fetch_add returns the count before the addition: 0 when this import is alone, 1 when
        // another is still inside.
        if (running.fetch_add(1) > 0)
            overlapped = true;
        ++started;
        // The first import runs until the second has arrived and the server answered beside it, so the second
        // would overlap if it could; bounded so that a failing test cannot hang.
        secondSentFuture.wait_for(10s);
        {
            std::lock_guard lock(mutex);
            // The size tells the imports apart: 512 is the first and 600 the second.
            order.push_back(drawing.size());
        }
        running.fetch_sub(1);
        // The size also chooses the outcome, so one run covers a successful import and a failed
        // one.
        if (drawing.size() == 512)
            return std::vector<std::uint8_t> { '{', '}' };
        return VWXViewerExtractorFailure { VWXViewerExtractorError::ViewerTimedOut, "" };
    };
    auto server = startServer(std::move(config));
    auto post = [&](std::size_t size) {
        return "POST /api/vwx-inspect HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"
            + std::string(size, 'v');
    };
    TestClient first(server->port());
    ASSERT_TRUE(first.send(post(512)));
    // The first import must be running before the second is sent, or the order checked below would
    // be left to chance.
    ASSERT_TRUE(eventually([&] { return started > 0; }));
    TestClient second(server->port());
    ASSERT_TRUE(second.send(post(600)));
    EXPECT_EQ(exchange(server->port(), "GET /api/unknown HTTP/1.1\r\n\r\n"), kNotFound)
        << "the server waits for no import";
    // From here on the wait in the callback returns at once, so the second import is not held up.
    secondSent.set_value();

    auto const done = first.receiveAll();
    EXPECT_EQ(statusLine(done), "HTTP/1.1 200 OK");
    EXPECT_EQ(headerValue(done, "Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(body(done), "{}");
    auto const failed = second.receiveAll();
    EXPECT_EQ(statusLine(failed), "HTTP/1.1 422 Unprocessable Content");
    EXPECT_EQ(body(failed), std::string(message(VWXViewerExtractorError::ViewerTimedOut)));
    // Read without the mutex, as both replies have arrived and no import is left to write to it.
    EXPECT_EQ(order, (std::vector<std::size_t> { 512, 600 }));
    EXPECT_FALSE(overlapped);
}

TEST_F(HTTPServerTest, AnImportOfAReplacedServerGetsNoReply)
{
    std::atomic<bool> started { false };
    std::promise<void> serverGone;
    auto const serverGoneFuture = serverGone.get_future().share();
    HTTPServerConfig config;
    config.inspectVWX = [&started, serverGoneFuture](std::vector<std::uint8_t> const&) -> VWXInspectResult {
        started = true;
        // Finishes only once the server is gone; bounded so that a failing test cannot hang.
        serverGoneFuture.wait_for(5s);
        return std::vector<std::uint8_t> { '{', '}' };
    };
    auto server = startServer(std::move(config));
    TestClient client(server->port());
    ASSERT_TRUE(client.send("POST /api/vwx-inspect HTTP/1.1\r\nContent-Length: 512\r\n\r\n" + std::string(512, 'v')));
    // Dropped any earlier, the server might go before the import began, and the case of a result
    // that comes too late would not be reached.
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    // The import is still waiting at this point, and its signal only comes on the next line.
    // Dropping the server therefore must not depend on the import having finished.
    server.reset();
    serverGone.set_value();
    // The connection ends without a single byte, although the import did produce a result.
    EXPECT_EQ(client.receiveAll(), "");
}

// A head of many megabytes is answered as the route table says and leaves nothing buffered behind.
TEST_F(HTTPServerTest, HugeHeadsAreAnsweredAndServingGoesOn)
{
    auto server = startServer();
    std::size_t const size = 16 << 20;
    struct Case {
        char const* name;
        std::string request;
        // The status line is compared for each row, whereas an empty expectedBody means the body
        // is not checked, as for the status reply.
        std::string expectedStatus;
        std::string expectedBody;
    };
    std::vector<Case> const cases = {
        { "TargetOfSlashes", "GET /" + std::string(size, '/') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found",
            "Not found" },
        { "StatusBehindALongQuery", "GET /api/status?" + std::string(size, 'q') + " HTTP/1.1\r\n\r\n",
            "HTTP/1.1 200 OK", "" },
        { "ManyHeaderLines",
            "GET /api/unknown HTTP/1.1\r\n" +
                [&] {
                    std::string lines;
                    // Each line is 13 bytes, so the loop stops after 1,290,556 lines with
                    // 16,777,228 bytes, just over the 16,777,216 asked for.
                    while (lines.size() < size)
                        lines += "X-Filler: a\r\n";
                    return lines;
                }()
                + "\r\n",
            "HTTP/1.1 404 Not Found", "Not found" },
        { "OneTokenThenSpaces", "GET" + std::string(size, ' ') + "\r\n\r\n", "HTTP/1.1 400 Bad Request",
            "Bad request" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        auto const reply = exchange(server->port(), row.request);
        EXPECT_EQ(statusLine(reply), row.expectedStatus);
        if (!row.expectedBody.empty()) {
            EXPECT_EQ(body(reply), row.expectedBody);
        }
    }
    // Not polled: the bytes must have been given back by the time the client has its whole reply.
    EXPECT_EQ(server->bufferedRequestBytes(), 0u);
    EXPECT_EQ(exchange(server->port(), "GET /api/unknown HTTP/1.1\r\n\r\n"), kNotFound);
}

// A server that stops leaves a connection waiting for its import alone: the reply still arrives.
TEST_F(HTTPServerTest, StopLeavesWaitingImportsToFinish)
{
    // A promise can be set only once, so the callback below may run for one import only, and this
    // test sends just one.
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    HTTPServerConfig config;
    config.inspectVWX = [&, released](std::vector<std::uint8_t> const&) -> VWXInspectResult {
        started.set_value();
        // Has no time limit and ends only when the test sets release, which it does after stop()
        // has returned. If stop() waited for running imports, the two would block each other.
        released.wait();
        return std::vector<std::uint8_t> { '{', '}' };
    };
    auto server = startServer(std::move(config));
    TestClient client(server->port());
    ASSERT_TRUE(client.send("POST /api/vwx-inspect HTTP/1.1\r\nContent-Length: 512\r\n\r\n" + std::string(512, 'v')));
    // Makes sure the import is under way, so that stop() meets a connection that is waiting for
    // its result.
    started.get_future().wait();
    server->stop();
    release.set_value();
    // The reply also shows that the callback is done with started, which it uses by reference and
    // which must outlive it.
    auto const reply = client.receiveAll();
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
    EXPECT_EQ(body(reply), "{}");
}
