// Time to the first MJPEG part of the test source in a fresh bridge process: nobody watched the source yet, so it
// has no frame, and the test pattern's still layers were never drawn. Each start forks a new server (source manager
// plus HTTP server on 127.0.0.1, port 0); the time runs from sending the request to the end of the first whole part.
// Starts are spread evenly over the phases of the 1/30 s grid. In the same run, a second stream opened on the same
// process once it is warm gives the reference. Run: build/bin/bench_mjpeg_cold_start [--starts 50]
#include "http/HTTPServer.h"
#include "video/SourceManager.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace bridge;

namespace {

constexpr std::string_view kStreamPath = "/stream/bridge-test-pattern.mjpeg";
constexpr double kGoalP90Millis = 40;
constexpr double kNoFramePollMillis = 80;
constexpr int kReadTimeoutMilliseconds = 5'000;

double millisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

sigset_t terminationSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    return signals;
}

int serveBridge(int portFD)
{
    auto manager = SourceManager::create(0, "127.0.0.1");
    manager->start();
    HTTPServerConfig config;
    config.port = 0;
    config.bindHost = "127.0.0.1";
    config.sourceManager = manager;
    auto server = HTTPServer::create(std::move(config));
    auto const error = server->start();
    std::uint16_t const port = error ? 0 : server->port();
    (void)write(portFD, &port, sizeof port);
    close(portFD);
    if (error)
        return 1;
    auto const signals = terminationSignals();
    int received = 0;
    sigwait(&signals, &received);
    server->stop();
    manager->stop();
    return 0;
}

struct Server {
    pid_t pid = -1;
    std::uint16_t port = 0;
};

void stopServer(Server const& server)
{
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
}

/// Forks a fresh server; this process has one thread, so the child may go on without exec.
std::optional<Server> startServer()
{
    std::array<int, 2> portPipe {};
    if (pipe2(portPipe.data(), O_CLOEXEC) != 0)
        return std::nullopt;
    std::fflush(stdout);
    auto const pid = fork();
    if (pid == 0) {
        close(portPipe[0]);
        auto const signals = terminationSignals();
        sigprocmask(SIG_BLOCK, &signals, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        _exit(serveBridge(portPipe[1]));
    }
    close(portPipe[1]);
    if (pid < 0) {
        close(portPipe[0]);
        return std::nullopt;
    }
    Server server { pid, 0 };
    pollfd ready { portPipe[0], POLLIN, 0 };
    if (poll(&ready, 1, kReadTimeoutMilliseconds) == 1)
        (void)read(portPipe[0], &server.port, sizeof server.port);
    close(portPipe[0]);
    if (server.port == 0) {
        stopServer(server);
        return std::nullopt;
    }
    return server;
}

/// Where the first whole part ends in what was received so far, if it is all there.
std::optional<std::size_t> firstPartEnd(std::string const& received)
{
    auto const responseEnd = received.find("\r\n\r\n");
    if (responseEnd == std::string::npos)
        return std::nullopt;
    auto const partHeadEnd = received.find("\r\n\r\n", responseEnd + 4);
    if (partHeadEnd == std::string::npos)
        return std::nullopt;
    constexpr std::string_view lengthField = "Content-Length: ";
    auto const field = received.find(lengthField, responseEnd + 4);
    if (field == std::string::npos || field > partHeadEnd)
        return std::nullopt;
    std::size_t length = 0;
    auto const* first = received.data() + field + lengthField.size();
    if (std::from_chars(first, received.data() + partHeadEnd, length).ec != std::errc {})
        return std::nullopt;
    auto const end = partHeadEnd + 4 + length + 2;
    return received.size() >= end ? std::optional(end) : std::nullopt;
}

/// Waits for the given phase of the streams' 30-per-second grid on the monotonic clock. Starts in a loop would
/// otherwise fall on one phase and measure the same wait for the first grid point every time.
void waitForGridPhase(double share)
{
    using namespace std::chrono;
    auto const step = nanoseconds(HTTPServer::streamFrameIntervalNanoseconds(std::nullopt));
    auto const now = steady_clock::now();
    auto const intoStep = now.time_since_epoch() % step;
    auto const target = duration_cast<nanoseconds>(step * share);
    auto const wait = target >= intoStep ? target - intoStep : step - intoStep + target;
    std::this_thread::sleep_until(now + wait);
}

/// Milliseconds from sending the stream request to the end of the first part, or nothing.
std::optional<double> timeToFirstPart(std::uint16_t port)
{
    auto const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto const request = "GET " + std::string(kStreamPath) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        close(fd);
        return std::nullopt;
    }
    auto const sent = std::chrono::steady_clock::now();
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return std::nullopt;
    }
    std::string received;
    std::array<char, 65536> buffer {};
    std::optional<double> elapsed;
    while (!elapsed) {
        pollfd readable { fd, POLLIN, 0 };
        if (poll(&readable, 1, kReadTimeoutMilliseconds) != 1)
            break;
        auto const count = recv(fd, buffer.data(), buffer.size(), 0);
        if (count <= 0)
            break;
        received.append(buffer.data(), static_cast<std::size_t>(count));
        if (firstPartEnd(received))
            elapsed = millisSince(sent);
    }
    close(fd);
    return elapsed;
}

double percentile(std::vector<double> sorted, double share)
{
    if (sorted.empty())
        return 0;
    std::sort(sorted.begin(), sorted.end());
    auto const index
        = std::min(sorted.size() - 1, static_cast<std::size_t>(share * static_cast<double>(sorted.size())));
    return sorted[index];
}

} // namespace

int main(int argc, char** argv)
{
    int starts = 50;
    if (argc == 3 && std::string_view(argv[1]) == "--starts")
        starts = std::atoi(argv[2]);
    if ((argc != 1 && argc != 3) || starts < 1) {
        std::fprintf(stderr, "usage: %s [--starts 50]\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    std::vector<double> cold;
    std::vector<double> warm;
    for (int start = 0; start < starts; ++start) {
        auto const server = startServer();
        if (!server) {
            std::fprintf(stderr, "start %d: the server did not start\n", start + 1);
            return 1;
        }
        waitForGridPhase(static_cast<double>(start) / starts);
        auto const first = timeToFirstPart(server->port);
        auto const again = first ? timeToFirstPart(server->port) : std::nullopt;
        stopServer(*server);
        if (!first || !again) {
            std::fprintf(stderr, "start %d: no first part within %d ms\n", start + 1, kReadTimeoutMilliseconds);
            return 1;
        }
        cold.push_back(first.value_or(0));
        warm.push_back(again.value_or(0));
    }
    auto const late
        = std::count_if(cold.begin(), cold.end(), [](double millis) { return millis > kNoFramePollMillis; });
    auto const coldP90 = percentile(cold, 0.9);
    auto const warmP90 = percentile(warm, 0.9);
    std::printf("first part of a fresh process, %d starts: p50 %.1f ms, p90 %.1f ms, max %.1f ms; %ld of %d after "
                "%.0f ms\n",
        starts, percentile(cold, 0.5), coldP90, percentile(cold, 1.0), static_cast<long>(late), starts,
        kNoFramePollMillis);
    std::printf("second stream on the warm process:     p50 %.1f ms, p90 %.1f ms, max %.1f ms\n", percentile(warm, 0.5),
        warmP90, percentile(warm, 1.0));
    std::printf("cold p90 %.2f x the warm p90; goal: cold p90 below %.0f ms: %s\n",
        warmP90 > 0 ? coldP90 / warmP90 : 0.0, kGoalP90Millis, coldP90 < kGoalP90Millis ? "met" : "missed");
    std::printf("Reproduce: %s --starts %d\n", argv[0], starts);
    return 0;
}
