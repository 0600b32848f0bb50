// Huge request heads against the bridge's HTTP server: time per request against a body of the same size (which
// is only buffered and scanned once), and the server process's resident memory before and after. The server runs
// in a forked child, so the requests built here do not count.
//
//   build/bin/bench_huge_request [megabytes=16] [repetitions=5]
#include "http/HTTPServer.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace bridge;

namespace {

// Scans the status file for the VmRSS line. The 6 skipped characters are the label; strtol passes
// over the blanks after it and stops at the unit. The result is -1 when the file cannot be opened
// or has no such line.
long residentKiB(pid_t process)
{
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// CPU time of every thread of the process so far, in nanoseconds (schedstat is exact; utime ticks are coarse).
double cpuNanoseconds(pid_t process)
{
    // The first schedstat field is the time spent running, and the extraction stops there. Only
    // threads that still exist are listed, so the difference between two calls is right only while
    // the server's threads live on.
    double total = 0;
    auto const tasks = "/proc/" + std::to_string(process) + "/task";
    for (auto const& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double running = 0;
        schedstat >> running;
        total += running;
    }
    return total;
}

// Sends the request (in pieces of `pieceBytes` with a short pause between, when not 0), reads the reply to its
// end; returns the status line.
std::string exchange(std::uint16_t port, std::string const& request, std::size_t pieceBytes)
{
    int const socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(socket);
        return {};
    }
    // A send may take less than it was offered, so the offset moves by what was really taken.
    std::size_t sent = 0;
    while (sent < request.size()) {
        auto const piece = pieceBytes == 0 ? request.size() - sent : std::min(pieceBytes, request.size() - sent);
        auto const count = ::send(socket, request.data() + sent, piece, MSG_NOSIGNAL);
        // A failed send ends the sending but not the exchange: whatever reply has arrived is still
        // read below.
        if (count <= 0)
            break;
        sent += static_cast<std::size_t>(count);
        if (pieceBytes != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    std::string reply;
    char buffer[65536];
    // No length is parsed, so the reply ends where the server closes the connection or recv fails.
    for (;;) {
        auto const count = ::recv(socket, buffer, sizeof(buffer), 0);
        if (count <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(socket);
    // Without any CR LF, find gives npos and the whole reply is returned; an empty reply stays
    // empty.
    return reply.substr(0, reply.find("\r\n"));
}

// Averages for one request: wall time as the client sees it, and CPU time spent by the server
// process.
struct Timing {
    double seconds = 0;
    double cpuSeconds = 0;
};

// Runs the requests one after another, each on its own connection, and leaves the last status line
// in `status`. The walks through /proc lie outside the wall-clock span. For example, 500 ms of
// server CPU over 5 requests gives cpuSeconds 0.1.
Timing perRequest(pid_t server, std::uint16_t port, std::string const& request, std::size_t pieceBytes, int repetitions,
    std::string& status)
{
    auto const cpuBefore = cpuNanoseconds(server);
    auto const start = std::chrono::steady_clock::now();
    for (int i = 0; i < repetitions; ++i)
        status = exchange(port, request, pieceBytes);
    auto const elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return { elapsed / repetitions, (cpuNanoseconds(server) - cpuBefore) / 1e9 / repetitions };
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t const megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
    int const repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
    // Shifting by 20 turns MiB into bytes: 16 becomes 16,777,216.
    std::size_t const size = megabytes << 20;

    int portPipe[2];
    if (::pipe(portPipe) != 0)
        return 1;
    // The fork has to stay ahead of the code that builds the requests, or the child would start
    // with copies of them in its memory.
    pid_t const child = ::fork();
    if (child == 0) {
        HTTPServerConfig config;
        config.port = 0;
        auto server = HTTPServer::create(std::move(config));
        if (server->start())
            _exit(1);
        // Port 0 in the config lets the system choose, so the real port is known only after
        // start() and goes to the parent through the pipe.
        auto const bound = server->port();
        (void)::write(portPipe[1], &bound, sizeof(bound));
        for (;;)
            ::pause(); // until the parent ends it
    }
    std::uint16_t port = 0;
    if (::read(portPipe[0], &port, sizeof(port)) != sizeof(port))
        return 1;
    // Ten small requests go first, so that memory the server takes up on its first requests is
    // already in the "before" figure.
    std::string status;
    (void)perRequest(child, port, "GET /api/status HTTP/1.1\r\n\r\n", 0, 10, status);
    auto const before = residentKiB(child);

    struct Case {
        char const* name;
        std::string request;
        std::size_t pieceBytes = 0;
    };
    // Each line has 13 bytes, so the total passes the size by at most 12: for 16 MiB, 1,290,556
    // lines make 16,777,228 bytes.
    std::string lines;
    while (lines.size() < size)
        lines += "X-Filler: a\r\n";
    // The body case must stay first, because the first row measured becomes the baseline for the
    // others.
    Case const cases[] = {
        { "body (baseline)",
            "POST /api/unknown HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"
                + std::string(size, 'b') },
        { "target of slashes", "GET /" + std::string(size, '/') + " HTTP/1.1\r\n\r\n" },
        { "target of segments",
            "GET /" +
                [&] {
                    std::string target;
                    while (target.size() < size)
                        target += "a/";
                    return target;
                }()
                + " HTTP/1.1\r\n\r\n" },
        { "query of '?'", "GET /" + std::string(size, '?') + " HTTP/1.1\r\n\r\n" },
        { "header lines", "GET /api/unknown HTTP/1.1\r\n" + lines + "\r\n" },
        { "slashes, 16 KiB pieces", "GET /" + std::string(size, '/') + " HTTP/1.1\r\n\r\n", 16384 },
    };

    std::printf("%zu MiB requests, %d each, on one HTTPServer in process %d\n", megabytes, repetitions, child);
    Timing baseline;
    long peak = before;
    for (auto const& row : cases) {
        auto const timing = perRequest(child, port, row.request, row.pieceBytes, repetitions, status);
        // Zero seconds means that no baseline is set yet, so the first row is compared with itself
        // and prints 1.00 x.
        if (baseline.seconds == 0)
            baseline = timing;
        auto const resident = residentKiB(child);
        // Memory is sampled after each row's requests, so a peak within a request does not show
        // here.
        peak = std::max(peak, resident);
        std::printf("  %-24s %8.1f ms %5.2f x   server CPU %7.1f ms %5.2f x   %-26s RSS after %ld MiB\n", row.name,
            timing.seconds * 1e3, timing.seconds / baseline.seconds, timing.cpuSeconds * 1e3,
            timing.cpuSeconds / baseline.cpuSeconds, status.c_str(), resident / 1024);
    }
    auto const after = residentKiB(child);
    std::printf("server RSS before %ld MiB, highest after a request %ld MiB, at the end %ld MiB (%+ld MiB)\n",
        before / 1024, peak / 1024, after / 1024, (after - before) / 1024);
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    std::printf("command: build/bin/bench_huge_request %zu %d\n", megabytes, repetitions);
    return 0;
}
