// MJPEG fan-out under load: N concurrent viewers of the test pattern for a fixed time, side by side with a baseline
// in which one thread writes the same JPEG bytes to N loopback sockets on the same grid, with no HTTP at all. Each
// server runs in a child process of its own so that its CPU time is read alone; this process only reads.
// Run: build-bench/bin/bench_mjpeg_fanout [--clients 1,10,100,500] [--seconds 10] [--warmup 1] [--idle-seconds 5]
//      [--readers 4]
#include "http/HTTPServer.h"
#include "http/Reply.h"
#include "support/DescriptorLimit.h"
#include "support/FileDescriptor.h"
#include "video/JPEGEncoder.h"
#include "video/SourceManager.h"
#include "video/TestPattern.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using namespace bridge;

namespace {

constexpr std::string_view kStreamPath = "/stream/bridge-test-pattern.mjpeg";
constexpr std::string_view kCaptureThreadName = "bridge.capture";
// Slightly under the 30 parts per second of the grid, so a viewer may miss a part now and then and
// still meet the goal.
constexpr double kGoalPartsPerSecond = 29.5;
constexpr double kGoalCPURatio = 1.5;
constexpr double kGoalIdlePercent = 1.0;
// How long runFanout waits for every stream to deliver its first part. When it runs out, the
// measurement goes ahead with what there is.
constexpr auto kStartDeadline = std::chrono::seconds(20);
constexpr int kPortWaitMilliseconds = 20'000;
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

// The defaults describe a full run; parseOptions checks the range of each value given on the
// command line.
struct Options {
    std::vector<int> clients { 1, 10, 100, 500 };
    double seconds = 10;
    double warmupSeconds = 1;
    double idleSeconds = 5;
    int readers = 4;
};

// MARK: Counting parts

/// Counts the whole parts of one multipart MJPEG response as its bytes arrive, split anywhere. JPEG bytes are
/// skipped by their Content-Length and never looked at, so a reader may also discard them unseen.
class PartCounter {
public:
    // Takes bytes in any split: one call may end a JPEG, pass the next part head and stop inside
    // the next JPEG, or bring a single byte of a head.
    void feed(std::string_view bytes);
    /// JPEG bytes still due in the current part.
    std::size_t bodyBytesPending() const { return m_state == State::Body ? m_remaining : 0; }
    /// Accounts for up to `bodyBytesPending()` JPEG bytes the reader discarded.
    void skipBody(std::size_t count);
    std::uint64_t parts() const { return m_parts; }
    bool failed() const { return m_state == State::Failed; }

private:
    // The response head comes once, then PartHead, Body and PartEnd repeat for each part. Failed
    // is final: feed ignores everything after it.
    enum class State { ResponseHead, PartHead, Body, PartEnd, Failed };
    // These limits bound what m_head can hold and which length is believed. A stream that goes
    // past one of them fails instead of growing the buffer.
    static constexpr std::size_t kMaxResponseHeadBytes = 4096;
    static constexpr std::size_t kMaxPartHeadBytes = 512;
    static constexpr std::size_t kMaxJPEGBytes = 64 << 20;
    static constexpr std::string_view kPartEnd = "\r\n";

    bool takeHead(std::string_view& bytes, std::size_t limit);
    void beginBody();

    State m_state = State::ResponseHead;
    // Holds the head read so far between calls; it is empty again once the head has been accepted.
    std::string m_head;
    std::size_t m_remaining = 0;
    // How many bytes of the CR LF after the JPEG have been seen, since the two can arrive in
    // separate reads.
    std::size_t m_endMatched = 0;
    std::uint64_t m_parts = 0;
};

void PartCounter::feed(std::string_view bytes)
{
    // Each pass uses up bytes from the front for the current state and may change the state, until
    // the input is used up or the stream has failed.
    while (!bytes.empty() && m_state != State::Failed) {
        switch (m_state) {
        case State::ResponseHead:
            // False means that the head is not complete yet or has grown too long; in the second
            // case takeHead has already set Failed, which ends the loop.
            if (takeHead(bytes, kMaxResponseHeadBytes)) {
                m_state = m_head.starts_with("HTTP/1.1 200 OK\r\n") ? State::PartHead : State::Failed;
                m_head.clear();
            }
            break;
        case State::PartHead:
            if (takeHead(bytes, kMaxPartHeadBytes))
                beginBody();
            break;
        case State::Body: {
            auto const count = std::min(bytes.size(), m_remaining);
            bytes.remove_prefix(count);
            skipBody(count);
            break;
        }
        case State::PartEnd:
            // Anything but CR LF here means that the announced length did not match the JPEG, so
            // the position in the stream is lost and later counts would be worthless.
            if (bytes.front() != kPartEnd[m_endMatched]) {
                m_state = State::Failed;
                break;
            }
            bytes.remove_prefix(1);
            if (++m_endMatched == kPartEnd.size())
                m_state = State::PartHead;
            break;
        case State::Failed:
            break;
        }
    }
}

// Both ways of consuming a JPEG end here, feed and the reader's discarding. A part counts as soon
// as its last JPEG byte is in, before the CR LF behind it; that line end is checked afterwards in
// PartEnd. A count above what is due is cut to it.
void PartCounter::skipBody(std::size_t count)
{
    m_remaining -= std::min(count, m_remaining);
    if (m_remaining > 0)
        return;
    ++m_parts;
    m_endMatched = 0;
    m_state = State::PartEnd;
}

// Collects bytes in m_head until the blank line, and leaves what follows the head in `bytes`. With
// 10 bytes held and 100 arriving, a head that ends after byte 50 takes 40 of them and leaves 60
// for the next state.
bool PartCounter::takeHead(std::string_view& bytes, std::size_t limit)
{
    auto const before = m_head.size();
    auto const taken = std::min(bytes.size(), limit - before);
    m_head.append(bytes.substr(0, taken));
    // The blank line may straddle two reads, so the search goes back 3 bytes into the part already
    // held. Earlier bytes were searched before and need no second look.
    auto const end = m_head.find("\r\n\r\n", before < 3 ? 0 : before - 3);
    if (end != std::string::npos) {
        // The terminator always ends in the new bytes, so the resized head is longer than `before`
        // and the subtraction cannot wrap.
        m_head.resize(end + 4);
        bytes.remove_prefix(m_head.size() - before);
        return true;
    }
    bytes.remove_prefix(taken);
    // Checked only after the search, so a head that ends exactly at the limit is still accepted.
    if (m_head.size() >= limit)
        m_state = State::Failed;
    return false;
}

// Reads the JPEG length from a complete part head and enters Body. A wrong boundary line, or a
// length that is missing, malformed or too large, fails the stream, because without the length the
// end of the JPEG cannot be found.
void PartCounter::beginBody()
{
    // The leading CR LF makes the name match only at the start of a line. The CR LF that ends the
    // boundary line serves too, so the field may be the first one of the head.
    constexpr std::string_view lengthField = "\r\nContent-Length: ";
    auto const field = m_head.find(lengthField);
    std::size_t length = 0;
    if (m_head.starts_with("--frame\r\n") && field != std::string::npos) {
        auto const* first = m_head.data() + field + lengthField.size();
        auto const* last = m_head.data() + m_head.size();
        auto const parsed = std::from_chars(first, last, length);
        // The digits must run right up to the CR, so "12x" is refused. The head ends in CR LF CR
        // LF, so parsed.ptr always points at a byte inside it.
        if (parsed.ec == std::errc {} && parsed.ptr != first && *parsed.ptr == '\r' && length <= kMaxJPEGBytes) {
            m_head.clear();
            m_remaining = length;
            m_state = State::Body;
            // An empty JPEG brings no bytes that would lead to skipBody, so the part is counted
            // here and the state moves on to PartEnd.
            if (length == 0)
                skipBody(0);
            return;
        }
    }
    m_state = State::Failed;
}

// MARK: Small system helpers

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void sleepSeconds(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The same clock as the baseline's timerfd, so times taken here can be used to set its absolute
// expiry.
std::uint64_t monotonicNanos()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * kNanosPerSecond + static_cast<std::uint64_t>(now.tv_nsec);
}

// Takes the port in host byte order. Port 0 is for bind, where the system then picks a free one.
sockaddr_in loopbackAddress(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Repeats until everything is sent, since one send may take only a part. On a blocking socket with
// a send timeout, running out of time also ends in false. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE.
bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto const written = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// MARK: CPU time of a child

struct CPUTimes {
    double totalSeconds = 0;
    double captureSeconds = 0; // the source manager's capture thread: drawing and encoding, whatever the viewer count

    // The kernel's counters run from the start of each thread, so the cost of a window is the
    // later reading minus the earlier one.
    CPUTimes operator-(CPUTimes const& earlier) const
    {
        return { totalSeconds - earlier.totalSeconds, captureSeconds - earlier.captureSeconds };
    }
};

// Does a single read of at most 256 bytes, enough for the short /proc files used here; anything
// longer is cut. An empty file gives an empty string, while nothing means that opening or reading
// failed.
std::optional<std::string> readSmallFile(std::string const& path)
{
    FileDescriptor const file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.isOpen())
        return std::nullopt;
    std::array<char, 256> buffer {};
    auto const length = read(file.get(), buffer.data(), buffer.size());
    if (length < 0)
        return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

/// Run time of every thread of the process, in nanoseconds from schedstat (utime and stime come in 10 ms ticks,
/// too coarse for a few streams over ten seconds). The servers' threads live as long as the process.
std::optional<CPUTimes> readCPUTimes(pid_t pid)
{
    auto const taskFolder = "/proc/" + std::to_string(pid) + "/task";
    auto* tasks = opendir(taskFolder.c_str());
    if (!tasks)
        return std::nullopt;
    CPUTimes times;
    bool any = false;
    while (auto const* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        auto const task = taskFolder + "/" + entry->d_name;
        // A thread may end between the listing and this read; it is left out instead of failing
        // the whole reading.
        auto const schedstat = readSmallFile(task + "/schedstat");
        if (!schedstat)
            continue;
        std::uint64_t nanos = 0;
        // The parse stops at the first blank and so takes only the first field, the time spent
        // running.
        auto const parsed = std::from_chars(schedstat->data(), schedstat->data() + schedstat->size(), nanos);
        if (parsed.ec != std::errc {})
            continue;
        auto const seconds = static_cast<double>(nanos) / static_cast<double>(kNanosPerSecond);
        auto const comm = readSmallFile(task + "/comm").value_or("");
        times.totalSeconds += seconds;
        // comm ends with a newline, hence a prefix test and not equality. The kernel keeps 15
        // characters of a thread name and this one has 14, so it is not cut.
        if (comm.starts_with(kCaptureThreadName))
            times.captureSeconds += seconds;
        // Tells a process that has used no CPU yet from one whose threads could not be read at
        // all.
        any = true;
    }
    closedir(tasks);
    if (!any)
        return std::nullopt;
    return times;
}

// MARK: Servers (run in the child)

enum class ServerKind { Bridge, Baseline };

char const* serverName(ServerKind kind)
{
    return kind == ServerKind::Bridge ? "bridge" : "baseline";
}

// Takes over the descriptor and closes it after this one message. Port 0 tells the parent that the
// server failed to start.
void reportPort(int fd, std::uint16_t port)
{
    FileDescriptor const pipeEnd(fd);
    (void)write(pipeEnd.get(), &port, sizeof port);
}

// One set for three uses: the mask set after the fork, sigwait in the bridge server and signalfd
// in the baseline. They must agree, or SIGTERM would end the child by its default action.
sigset_t terminationSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// Runs in the child until SIGTERM. It relies on startServer having blocked that signal, so that it
// stays pending for sigwait. The return value becomes the exit status of the child.
int serveBridge(int portFD)
{
    auto manager = SourceManager::create(0, "127.0.0.1"); // the port only appears in the sources' advertised URLs
    manager->start();
    HTTPServerConfig config;
    config.port = 0;
    config.bindHost = "127.0.0.1";
    config.sourceManager = manager;
    auto server = HTTPServer::create(std::move(config));
    auto const error = server->start();
    reportPort(portFD, error ? 0 : server->port());
    if (error)
        return 1;
    auto const signals = terminationSignals();
    int received = 0;
    sigwait(&signals, &received);
    // The server uses the manager as its source, so it is stopped first.
    server->stop();
    manager->stop();
    return 0;
}

/// A viewer of the baseline server with at most one message in flight, as a bridge stream has.
struct BaselineViewer {
    FileDescriptor socket;
    // The buffers point at bytes owned by serveBaseline and shared by all viewers; nothing is
    // copied per viewer, so those bytes must outlive every send.
    std::array<iovec, 3> message {};
    std::size_t bufferCount = 0; // 0: nothing in flight
    std::size_t sent = 0;
    // What epoll was last told for this socket, so that settle calls epoll_ctl only when that has
    // to change.
    bool watchingWrite = false;
};

/// Sends what the socket takes now without blocking; false once the viewer is gone.
bool continueSending(int fd, BaselineViewer& viewer)
{
    while (viewer.bufferCount > 0) {
        std::array<iovec, 3> rest {};
        std::size_t restCount = 0;
        // Works out which buffers are left from the total sent so far. With buffers of 60, 1000
        // and 2 bytes and 100 sent, the first is skipped, the second starts at byte 40 with 960
        // left, and the third goes whole.
        auto skip = viewer.sent;
        for (std::size_t index = 0; index < viewer.bufferCount; ++index) {
            auto const& buffer = viewer.message[index];
            if (skip >= buffer.iov_len) {
                skip -= buffer.iov_len;
                continue;
            }
            rest[restCount++] = { static_cast<char*>(buffer.iov_base) + skip, buffer.iov_len - skip };
            skip = 0;
        }
        // Everything is out. A count of 0 marks the viewer as free for the next part.
        if (restCount == 0) {
            viewer.bufferCount = 0;
            viewer.sent = 0;
            break;
        }
        msghdr message {};
        message.msg_iov = rest.data();
        message.msg_iovlen = restCount;
        auto const written = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // A full socket buffer is no fault: the viewer stays, and bufferCount above 0 makes
            // settle wait for room. Any other error means that the viewer is gone.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        viewer.sent += static_cast<std::size_t>(written);
    }
    return true;
}

/// One thread, no HTTP: accepts viewers, gives each the stream head once, then on every grid point of the frame
/// interval starts the same part (head, JPEG, CR LF) on each viewer whose previous part has gone out. Writes are
/// non-blocking, so one slow viewer cannot hold up the others, which is how the bridge behaves too.
int serveBaseline(int portFD)
{
    // For every failure before the port is reported, so the parent hears 0 at once. Open
    // descriptors are left to the end of the process.
    auto const fail = [portFD] {
        reportPort(portFD, 0);
        return 1;
    };
    // The picture is drawn and encoded once, before the port is reported, so none of that work
    // falls into the measured window. The bridge's capture thread does such work all the time,
    // which is why its share is also reported apart.
    auto image = TestPattern::image(systemReferenceDateSeconds());
    JPEGEncoder encoder;
    auto const jpeg = image ? encoder.encode(*image, SourceManager::kJPEGQuality) : std::nullopt;
    if (!jpeg)
        return fail();
    auto const streamHead = mjpegStreamHead();
    auto const partHead = encodeMJPEGPartHead(jpeg->size());
    constexpr std::string_view partEnd = "\r\n";

    auto const listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    auto address = loopbackAddress(0);
    socklen_t addressLength = sizeof address;
    // bind asked for port 0; getsockname then writes the port that the system chose into the same
    // address.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0
        || listen(listener, SOMAXCONN) != 0
        || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0)
        return fail();

    // Turns SIGTERM into a readable descriptor, so a single epoll_wait covers the signal, the
    // timer and the sockets. This works only because the signal is already blocked.
    auto const signals = terminationSignals();
    auto const signalFD = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    auto const timerFD = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    auto const epollFD = epoll_create1(EPOLL_CLOEXEC);
    if (signalFD < 0 || timerFD < 0 || epollFD < 0)
        return fail();
    // Adds a descriptor or changes its events. With events 0, epoll still reports errors and
    // hang-ups, which is all that an idle viewer needs.
    auto const watch = [epollFD](int fd, std::uint32_t events, int operation) {
        epoll_event event {};
        event.events = events;
        event.data.fd = fd;
        return epoll_ctl(epollFD, operation, fd, &event) == 0;
    };
    auto const step = static_cast<std::uint64_t>(HTTPServer::streamFrameIntervalNanoseconds(std::nullopt));
    auto const now = monotonicNanos();
    // The next multiple of the step on the monotonic clock: with a step of 10, a now of 47 gives
    // 50, and 50 gives 60. The expiry is absolute, so the ticks stay on this grid however long the
    // setup takes.
    auto const firstTick = now - now % step + step;
    itimerspec grid {};
    grid.it_interval.tv_nsec = static_cast<long>(step);
    grid.it_value.tv_sec = static_cast<time_t>(firstTick / kNanosPerSecond);
    grid.it_value.tv_nsec = static_cast<long>(firstTick % kNanosPerSecond);
    if (timerfd_settime(timerFD, TFD_TIMER_ABSTIME, &grid, nullptr) != 0 || !watch(listener, EPOLLIN, EPOLL_CTL_ADD)
        || !watch(signalFD, EPOLLIN, EPOLL_CTL_ADD) || !watch(timerFD, EPOLLIN, EPOLL_CTL_ADD))
        return fail();
    // Comes after all the setup, so a port in the parent's hands means that the listener, the
    // timer and the signal are being watched.
    reportPort(portFD, ntohs(address.sin_port));

    std::vector<std::unique_ptr<BaselineViewer>> viewers; // indexed by descriptor
    auto const drop = [&viewers](int fd) { viewers[static_cast<std::size_t>(fd)].reset(); };
    // After a send attempt: watch for room only while a message is still in flight.
    auto const settle = [&](int fd, BaselineViewer& viewer, bool healthy) {
        // After drop the viewer no longer exists, so nothing below may touch the reference.
        if (!healthy) {
            drop(fd);
            return;
        }
        auto const busy = viewer.bufferCount > 0;
        // The flag follows only a successful change; after a failed one the next settle tries
        // again.
        if (busy != viewer.watchingWrite && watch(fd, busy ? static_cast<std::uint32_t>(EPOLLOUT) : 0u, EPOLL_CTL_MOD))
            viewer.watchingWrite = busy;
    };
    std::array<epoll_event, 256> events {};
    for (;;) {
        auto const count = epoll_wait(epollFD, events.data(), static_cast<int>(events.size()), -1);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return 1;
        for (int index = 0; index < count; ++index) {
            auto const fd = events[static_cast<std::size_t>(index)].data.fd;
            if (fd == signalFD)
                return 0;
            if (fd == listener) {
                // The listener is non-blocking, so this takes every waiting connection and stops
                // when accept4 finds no more.
                for (;;) {
                    auto const accepted = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (accepted < 0)
                        break;
                    auto const slot = static_cast<std::size_t>(accepted);
                    // The descriptor number is the index, so the list grows only when a number
                    // higher than any before turns up.
                    if (viewers.size() <= slot)
                        viewers.resize(slot + 1);
                    viewers[slot] = std::make_unique<BaselineViewer>();
                    auto& viewer = *viewers[slot];
                    viewer.socket.reset(accepted);
                    // The stream head is the viewer's first message. While it is in flight,
                    // bufferCount above 0 keeps the timer from starting a part, so a part can
                    // never overtake it.
                    viewer.message[0] = { const_cast<char*>(streamHead.data()), streamHead.size() };
                    viewer.bufferCount = 1;
                    if (!watch(accepted, 0, EPOLL_CTL_ADD)) {
                        drop(accepted);
                        continue;
                    }
                    settle(accepted, viewer, continueSending(accepted, viewer));
                }
                continue;
            }
            if (fd == timerFD) {
                // The read clears the timer's readiness; without it epoll would report the timer
                // again at once. The number of expirations goes unused, so missed grid points are
                // not made up.
                std::uint64_t expirations = 0;
                (void)read(timerFD, &expirations, sizeof expirations);
                for (std::size_t slot = 0; slot < viewers.size(); ++slot) {
                    auto* viewer = viewers[slot].get();
                    // A viewer still busy with its previous part misses this grid point; nothing
                    // is queued for it.
                    if (!viewer || viewer->bufferCount > 0)
                        continue;
                    viewer->message = { iovec { const_cast<char*>(partHead.data()), partHead.size() },
                        iovec { const_cast<std::uint8_t*>(jpeg->data()), jpeg->size() },
                        iovec { const_cast<char*>(partEnd.data()), partEnd.size() } };
                    viewer->bufferCount = 3;
                    viewer->sent = 0;
                    auto const viewerFD = static_cast<int>(slot);
                    settle(viewerFD, *viewer, continueSending(viewerFD, *viewer));
                }
                continue;
            }
            // An earlier event in the same batch may have dropped this viewer, so the slot can be
            // empty.
            auto* viewer
                = static_cast<std::size_t>(fd) < viewers.size() ? viewers[static_cast<std::size_t>(fd)].get() : nullptr;
            if (!viewer)
                continue;
            auto const healthy = (events[static_cast<std::size_t>(index)].events & (EPOLLERR | EPOLLHUP)) == 0;
            settle(fd, *viewer, healthy && continueSending(fd, *viewer));
        }
    }
}

struct ServerProcess {
    pid_t pid = -1;
    std::uint16_t port = 0;
};

// Asks with SIGTERM, then checks every 10 ms for the exit and kills the child after 5 seconds. The
// child is waited for on both paths, so none stays behind as a zombie.
void stopServer(ServerProcess const& server)
{
    kill(server.pid, SIGTERM);
    auto const started = std::chrono::steady_clock::now();
    while (waitpid(server.pid, nullptr, WNOHANG) == 0) {
        if (secondsSince(started) > 5) {
            kill(server.pid, SIGKILL);
            waitpid(server.pid, nullptr, 0);
            return;
        }
        sleepSeconds(0.01);
    }
}

/// Forks the server. Only call while this process has a single thread: the child goes on without exec.
std::optional<ServerProcess> startServer(ServerKind kind)
{
    std::array<int, 2> portPipe {};
    if (pipe2(portPipe.data(), O_CLOEXEC) != 0)
        return std::nullopt;
    FileDescriptor readEnd(portPipe[0]);
    FileDescriptor writeEnd(portPipe[1]);
    // The child gets a copy of the stdio buffers, so text still waiting in them could be printed
    // twice.
    std::fflush(stdout);
    std::fflush(stderr);
    auto const parent = getpid();
    auto const pid = fork();
    if (pid == 0) {
        readEnd.reset();
        // Blocked before any thread exists, so every thread inherits it and only the waiting one takes it.
        auto const signals = terminationSignals();
        sigprocmask(SIG_BLOCK, &signals, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only the time after prctl. If the parent ended between the fork
        // and that call, the parent's pid has changed and the child has to leave by itself.
        if (getppid() != parent)
            _exit(1);
        _exit(kind == ServerKind::Bridge ? serveBridge(writeEnd.release()) : serveBaseline(writeEnd.release()));
    }
    // With the parent's copy closed, the child holds the only write end. If it dies without
    // reporting, the poll below returns at once with a hang-up instead of waiting the full 20
    // seconds.
    writeEnd.reset();
    if (pid < 0)
        return std::nullopt;
    ServerProcess server { pid, 0 };
    pollfd ready { readEnd.get(), POLLIN, 0 };
    if (poll(&ready, 1, kPortWaitMilliseconds) == 1)
        (void)read(readEnd.get(), &server.port, sizeof server.port);
    readEnd.reset();
    // Covers a timeout, a child that died and a reported failure alike. The stop also collects the
    // exit status of a child that has already ended.
    if (server.port == 0) {
        stopServer(server);
        return std::nullopt;
    }
    return server;
}

// MARK: Viewers (this process)

struct Viewer {
    FileDescriptor socket;
    // The main thread sets this before the socket joins epoll and leaves it alone while the
    // readers run.
    int fd = -1; // socket.get(), read by the reader threads
    PartCounter counter; // reader thread only
    // Points at one flag in runFanout shared by all viewers, which switches the recording on and
    // off for the window.
    std::atomic<bool> const* recordingGaps = nullptr;
    std::uint64_t lastPartNanos = 0; // reader thread only
    std::vector<std::uint64_t> gapNanos; // reader thread only, while gaps are recorded; read after it ended
    // A copy of the counter for the main thread, which must not touch the counter itself while the
    // readers run.
    std::atomic<std::uint64_t> parts { 0 };
    std::atomic<bool> ended { false };
};

// Leaves epoll first, because a closed connection stays readable and would wake the reader again
// and again. The socket itself stays open until runFanout has joined the readers.
void endViewer(int epollFD, Viewer& viewer)
{
    epoll_ctl(epollFD, EPOLL_CTL_DEL, viewer.fd, nullptr);
    viewer.ended.store(true);
}

/// The time since the viewer's previous part, as the viewer sees it; parts that came in the same read count as
/// following at once.
void recordGaps(Viewer& viewer, std::uint64_t newParts)
{
    if (newParts == 0)
        return;
    auto const now = monotonicNanos();
    // The first part of a stream has no gap and only sets the starting time. Three parts found in
    // one read 33 ms after the previous one give the gaps 33, 0 and 0.
    if (viewer.lastPartNanos != 0 && viewer.recordingGaps->load(std::memory_order_relaxed)) {
        viewer.gapNanos.push_back(now - viewer.lastPartNanos);
        viewer.gapNanos.insert(viewer.gapNanos.end(), newParts - 1, 0);
    }
    // Kept up to date outside the window too, so the first recorded gap runs from the viewer's
    // last part and not from some older one.
    viewer.lastPartNanos = now;
}

/// Reads what one viewer has now. JPEG bytes are dropped in the kernel (MSG_TRUNC discards TCP data without copying
/// it), and heads are read in small pieces so that little of a JPEG is copied along with them.
void readViewer(int epollFD, Viewer& viewer, std::array<char, 256>& scratch)
{
    auto const partsBefore = viewer.counter.parts();
    // The limit keeps one busy viewer from holding up the others on this thread. Data left over is
    // reported again by the next epoll_wait, which is level-triggered.
    for (int round = 0; round < 16; ++round) {
        auto const pending = viewer.counter.bodyBytesPending();
        // The length may exceed the scratch buffer because MSG_TRUNC copies nothing for TCP. It
        // must not exceed the pending bytes, or the head of the next part would be thrown away
        // with the JPEG.
        auto const received = pending > 0 ? recv(viewer.fd, scratch.data(), pending, MSG_TRUNC | MSG_DONTWAIT)
                                          : recv(viewer.fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                endViewer(epollFD, viewer);
            break;
        }
        if (received == 0) {
            endViewer(epollFD, viewer);
            break;
        }
        auto const length = static_cast<std::size_t>(received);
        // `pending` is the value from before the recv and so tells which kind of read this was.
        if (pending > 0)
            viewer.counter.skipBody(length);
        else
            viewer.counter.feed({ scratch.data(), length });
        if (viewer.counter.failed()) {
            endViewer(epollFD, viewer);
            break;
        }
    }
    recordGaps(viewer, viewer.counter.parts() - partsBefore);
    // Relaxed order is enough, because the main thread reads only this number while the readers
    // run; everything else it reads after joining them.
    viewer.parts.store(viewer.counter.parts(), std::memory_order_relaxed);
}

// Each reader has an epoll of its own, and every viewer is in exactly one of them. One thread
// alone therefore touches a viewer's counter and gaps, and no lock is needed.
void runReader(int epollFD)
{
    std::array<epoll_event, 64> events {};
    std::array<char, 256> scratch {};
    for (;;) {
        auto const count = epoll_wait(epollFD, events.data(), static_cast<int>(events.size()), -1);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return;
        for (int index = 0; index < count; ++index) {
            auto* viewer = static_cast<Viewer*>(events[static_cast<std::size_t>(index)].data.ptr);
            if (!viewer)
                return; // the stop event
            readViewer(epollFD, *viewer, scratch);
        }
    }
}

FileDescriptor connectViewer(std::uint16_t port)
{
    FileDescriptor viewerSocket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto const fd = viewerSocket.get();
    if (fd < 0)
        return {};
    // On Linux the send timeout also bounds connect, so a server that does not answer costs 5
    // seconds at most for each of the two steps.
    timeval timeout { 5, 0 };
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    auto const address = loopbackAddress(port);
    auto const request
        = "GET " + std::string(kStreamPath) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    // Connecting and sending the request are done while the socket still blocks, which keeps them
    // simple; only then is it made non-blocking for the readers.
    if (connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 || !writeAll(fd, request)
        || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
        return {};
    return viewerSocket;
}

struct FanoutResult {
    std::vector<double> partsPerSecond; // per viewer, sorted
    std::uint64_t parts = 0;
    double windowSeconds = 0;
    CPUTimes cpu;
    std::vector<std::uint64_t> gapNanos; // between two parts of one viewer inside the window, sorted
    int failedToConnect = 0;
    int ended = 0; // viewers whose stream stopped or broke before the window closed
};

// Expects sorted input. An even count takes the mean of the middle two: 10, 20, 30 and 40 give 25.
double median(std::vector<double> const& sorted)
{
    if (sorted.empty())
        return 0;
    auto const middle = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

std::optional<FanoutResult> runFanout(ServerKind kind, int clients, Options const& options, std::string& error)
{
    // The server must be forked before the reader threads below exist. They are joined before this
    // function returns normally, so the next call again starts with a single thread.
    auto const server = startServer(kind);
    if (!server) {
        error = std::string(serverName(kind)) + " server did not start";
        return std::nullopt;
    }
    // Never more readers than viewers, so no thread sits idle. Both numbers are at least 1, which
    // keeps the modulo below valid.
    auto const readerCount = static_cast<std::size_t>(std::min(options.readers, clients));
    std::vector<FileDescriptor> epolls;
    FileDescriptor const stopEvent(eventfd(0, EFD_CLOEXEC));
    for (std::size_t index = 0; index < readerCount; ++index) {
        epolls.emplace_back(epoll_create1(EPOLL_CLOEXEC));
        epoll_event event {};
        event.events = EPOLLIN;
        // A null pointer marks the stop event; every viewer's event carries the address of its
        // Viewer.
        event.data.ptr = nullptr;
        epoll_ctl(epolls.back().get(), EPOLL_CTL_ADD, stopEvent.get(), &event);
    }
    std::vector<std::thread> readers;
    for (auto const& epollFD : epolls)
        readers.emplace_back(runReader, epollFD.get());

    FanoutResult result;
    std::atomic<bool> recordingGaps { false };
    // Held by pointer because epoll and the readers keep the address of each Viewer, which must
    // not move when the vector grows.
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int index = 0; index < clients; ++index) {
        auto viewerSocket = connectViewer(server->port);
        if (!viewerSocket.isOpen()) {
            ++result.failedToConnect;
            continue;
        }
        auto const fd = viewerSocket.get();
        auto& viewer = *viewers.emplace_back(std::make_unique<Viewer>());
        viewer.socket = std::move(viewerSocket);
        viewer.fd = fd;
        viewer.recordingGaps = &recordingGaps;
        // From the moment the socket joins epoll a reader may work on this viewer, so every field
        // has to be set before that.
        epoll_event event {};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.ptr = &viewer;
        // Spreads the viewers in turn: with 4 readers, viewers 0, 4 and 8 share the first one.
        epoll_ctl(epolls[static_cast<std::size_t>(index) % readerCount].get(), EPOLL_CTL_ADD, fd, &event);
    }

    // Every stream delivers before the window opens, so connecting and the first grid point stay outside it.
    auto const connected = std::chrono::steady_clock::now();
    // A stream that has already ended counts as started, since waiting for its first part would
    // only use up the deadline.
    auto const allStarted = [&viewers] {
        return std::all_of(viewers.begin(), viewers.end(),
            [](auto const& viewer) { return viewer->parts.load(std::memory_order_relaxed) > 0 || viewer->ended; });
    };
    while (!allStarted() && std::chrono::steady_clock::now() - connected < kStartDeadline)
        sleepSeconds(0.01);
    sleepSeconds(options.warmupSeconds);

    // Counts in the order of the viewers, which no longer changes, so the entries of two snapshots
    // can be subtracted one by one.
    auto const snapshot = [&viewers] {
        std::vector<std::uint64_t> counts;
        for (auto const& viewer : viewers)
            counts.push_back(viewer->parts.load(std::memory_order_relaxed));
        return counts;
    };
    auto const cpuBefore = readCPUTimes(server->pid);
    auto const windowStart = std::chrono::steady_clock::now();
    auto const before = snapshot();
    recordingGaps = true;
    sleepSeconds(options.seconds);
    recordingGaps = false;
    auto const after = snapshot();
    // The window is measured, not taken from the options, because a sleep may last longer than
    // asked and would make the rates look too high.
    result.windowSeconds = secondsSince(windowStart);
    auto const cpuAfter = readCPUTimes(server->pid);

    // The stop event is in every reader's epoll and nobody reads it, so this single write stays
    // visible and wakes them all.
    std::uint64_t one = 1;
    (void)write(stopEvent.get(), &one, sizeof one);
    // Once the joins are done, gaps and counters belong to this thread alone and can be read
    // without locks.
    for (auto& reader : readers)
        reader.join();
    for (std::size_t index = 0; index < viewers.size(); ++index) {
        auto const delivered = after[index] - before[index];
        result.parts += delivered;
        result.partsPerSecond.push_back(static_cast<double>(delivered) / result.windowSeconds);
        if (viewers[index]->ended)
            ++result.ended;
        auto const& gaps = viewers[index]->gapNanos;
        result.gapNanos.insert(result.gapNanos.end(), gaps.begin(), gaps.end());
        viewers[index]->socket.reset();
    }
    // A viewer that never connected counts as one with 0 parts per second, so it pulls down the
    // median and the minimum instead of vanishing from them.
    for (int missing = 0; missing < result.failedToConnect; ++missing)
        result.partsPerSecond.push_back(0);
    std::sort(result.partsPerSecond.begin(), result.partsPerSecond.end());
    std::sort(result.gapNanos.begin(), result.gapNanos.end());
    epolls.clear();
    stopServer(*server);
    // Checked only now, so that the readers are joined and the server is stopped on this path too.
    if (!cpuBefore || !cpuAfter) {
        error = std::string("could not read the CPU time of the ") + serverName(kind) + " server";
        return std::nullopt;
    }
    result.cpu = *cpuAfter - *cpuBefore;
    return result;
}

/// The bridge with no viewer at all, as a percentage of one core.
std::optional<double> measureIdle(Options const& options)
{
    auto const server = startServer(ServerKind::Bridge);
    if (!server)
        return std::nullopt;
    sleepSeconds(1); // past the first discovery and the first capture ticks
    auto const cpuBefore = readCPUTimes(server->pid);
    auto const start = std::chrono::steady_clock::now();
    sleepSeconds(options.idleSeconds);
    auto const cpuAfter = readCPUTimes(server->pid);
    auto const wall = secondsSince(start);
    stopServer(*server);
    if (!cpuBefore || !cpuAfter)
        return std::nullopt;
    // Counts all threads of the process: 0.05 s of CPU over 5 s of wall time is 1 %.
    return 100.0 * (cpuAfter->totalSeconds - cpuBefore->totalSeconds) / wall;
}

// MARK: Options and report

std::optional<std::vector<int>> parseClientList(std::string_view text)
{
    std::vector<int> counts;
    while (!text.empty()) {
        auto const comma = text.find(',');
        auto const item = text.substr(0, comma);
        int count = 0;
        auto const parsed = std::from_chars(item.data(), item.data() + item.size(), count);
        // The whole item must be a number from 1 to 10,000. An empty item between two commas fails
        // as well, because from_chars finds no digit.
        if (parsed.ec != std::errc {} || parsed.ptr != item.data() + item.size() || count < 1 || count > 10'000)
            return std::nullopt;
        counts.push_back(count);
        text = comma == std::string_view::npos ? std::string_view {} : text.substr(comma + 1);
    }
    if (counts.empty())
        return std::nullopt;
    return counts;
}

std::optional<double> parseNumber(char const* text, double lowest, double highest)
{
    char* end = nullptr;
    auto const value = std::strtod(text, &end);
    // The comparison is written as a negation so that NaN, which strtod accepts, is refused: it
    // fails both tests.
    if (end == text || *end != '\0' || !(value >= lowest && value <= highest))
        return std::nullopt;
    return value;
}

std::optional<Options> parseOptions(int argc, char** argv)
{
    Options options;
    // Options come as pairs of name and value. A last name without a value is not looked at here,
    // but the parity check after the loop refuses it.
    for (int index = 1; index + 1 < argc; index += 2) {
        std::string_view const name = argv[index];
        char const* value = argv[index + 1];
        if (name == "--clients") {
            auto counts = parseClientList(value);
            if (!counts)
                return std::nullopt;
            options.clients = std::move(*counts);
        } else if (name == "--seconds" || name == "--warmup" || name == "--idle-seconds") {
            // The measured window lasts at least 1 second, because the rates are divided by it;
            // the other two may be 0. All three stop at 600.
            auto const seconds = parseNumber(value, name == "--seconds" ? 1 : 0, 600);
            if (!seconds)
                return std::nullopt;
            auto& field = name == "--seconds" ? options.seconds
                : name == "--warmup"          ? options.warmupSeconds
                                              : options.idleSeconds;
            field = *seconds;
        } else if (name == "--readers") {
            auto const readers = parseNumber(value, 1, 64);
            // parseNumber also takes fractions, so 2.5 readers have to be refused here.
            if (!readers || *readers != static_cast<int>(*readers))
                return std::nullopt;
            options.readers = static_cast<int>(*readers);
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0)
        return std::nullopt;
    return options;
}

// Writes out every option, defaults included, so the printed command repeats the run even if the
// defaults change.
std::string commandLine(char const* program, Options const& options)
{
    std::string clients;
    for (auto const count : options.clients)
        clients += (clients.empty() ? "" : ",") + std::to_string(count);
    std::array<char, 128> rest {};
    std::snprintf(rest.data(), rest.size(), " --seconds %g --warmup %g --idle-seconds %g --readers %d", options.seconds,
        options.warmupSeconds, options.idleSeconds, options.readers);
    return std::string(program) + " --clients " + clients + rest.data();
}

/// The 1, 5 and 15 minute load averages: other work on the machine skews every figure here.
std::string loadAverage()
{
    auto const text = readSmallFile("/proc/loadavg").value_or("?");
    std::size_t end = 0;
    // Looks for the third blank: "0.10 0.20 0.30 1/200 1234" is cut at index 14, which leaves the
    // three averages. Without a blank, as in "?", the text stays whole.
    for (int field = 0; field < 3 && end != std::string::npos; ++field)
        end = text.find(' ', end + (field > 0 ? 1 : 0));
    return text.substr(0, end);
}

double microsPerPart(double cpuSeconds, std::uint64_t parts)
{
    // 0.3 s of CPU for 3000 parts is 100 microseconds each. A run without parts gives 0 and avoids
    // the division.
    return parts ? 1e6 * cpuSeconds / static_cast<double>(parts) : 0;
}

/// The gap below which the given share of all gaps lies, in milliseconds.
double gapPercentileMillis(std::vector<std::uint64_t> const& sorted, double share)
{
    if (sorted.empty())
        return 0;
    // With 1000 gaps, a share of 0.99 picks index 990; the cap keeps a share of 1 on the last
    // entry.
    auto const index
        = std::min(sorted.size() - 1, static_cast<std::size_t>(share * static_cast<double>(sorted.size())));
    return static_cast<double>(sorted[index]) / 1e6;
}

void printGaps(ServerKind kind, FanoutResult const& result)
{
    std::printf("         %-8s  gap between parts: p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n",
        serverName(kind), gapPercentileMillis(result.gapNanos, 0.5), gapPercentileMillis(result.gapNanos, 0.9),
        gapPercentileMillis(result.gapNanos, 0.99),
        result.gapNanos.empty() ? 0.0 : static_cast<double>(result.gapNanos.back()) / 1e6);
}

void printRow(int clients, ServerKind kind, FanoutResult const& result)
{
    // Prints no line end: main adds the ratio columns to the bridge's row and only a newline to
    // the baseline's. The rates are sorted, so the front one is the slowest viewer.
    std::printf("%7d  %-8s  %8.2f  %6.2f  %8llu  %7.3f  %8.2f", clients, serverName(kind),
        median(result.partsPerSecond), result.partsPerSecond.empty() ? 0.0 : result.partsPerSecond.front(),
        static_cast<unsigned long long>(result.parts), result.cpu.totalSeconds,
        microsPerPart(result.cpu.totalSeconds, result.parts));
}

} // namespace

int main(int argc, char** argv)
{
    auto const parsed = parseOptions(argc, argv);
    if (!parsed) {
        std::fprintf(stderr,
            "usage: %s [--clients 1,10,100,500] [--seconds 10] [--warmup 1] [--idle-seconds 5] [--readers 4]\n",
            argv[0]);
        return 2;
    }
    auto const& options = *parsed;
    // Raised before any fork, because the child servers inherit the limit and need a socket per
    // viewer too.
    auto const descriptorLimit = bridge::raiseDescriptorLimit();
    auto const largest = *std::max_element(options.clients.begin(), options.clients.end());
    // The extra 64 leave room for descriptors other than viewer sockets, such as the epolls, the
    // stop event and the port pipe: 500 viewers ask for 564.
    if (descriptorLimit < static_cast<std::size_t>(largest) + 64) {
        std::fprintf(
            stderr, "%d viewers need more descriptors than the limit of %zu allows\n", largest, descriptorLimit);
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);

    std::printf("MJPEG fan-out: %s for %g s per run after %g s of warm-up; machine: %u hardware threads, load %s\n",
        std::string(kStreamPath).c_str(), options.seconds, options.warmupSeconds, std::thread::hardware_concurrency(),
        loadAverage().c_str());
    std::printf("baseline: one thread, no HTTP, the same part bytes to every socket on the same 1/30 s grid\n\n");
    std::printf("                  parts/s per viewer           server    CPU us      ratio   w/o capture  ratio\n");
    std::printf("clients  server      median     min     parts   CPU s  per part  to base    us/part  to base\n");

    double slowestAtLargest = 0;
    double ratioAtLargest = 0;
    double deliveryRatioAtLargest = 0;
    for (auto const clients : options.clients) {
        std::string error;
        // The two servers run one after the other and never together, so they do not compete for
        // the CPU. If the baseline fails, the bridge run is skipped and `error` keeps the first
        // reason.
        auto const baseline = runFanout(ServerKind::Baseline, clients, options, error);
        auto const bridged = baseline ? runFanout(ServerKind::Bridge, clients, options, error) : std::nullopt;
        if (!baseline || !bridged) {
            std::fprintf(stderr, "%d viewers: %s\n", clients, error.c_str());
            return 1;
        }
        auto const baseMicros = microsPerPart(baseline->cpu.totalSeconds, baseline->parts);
        auto const bridgeMicros = microsPerPart(bridged->cpu.totalSeconds, bridged->parts);
        // Leaves out the capture thread, whose work does not grow with the viewers and so weighs
        // most on each part when there are few of them.
        auto const deliveryMicros
            = microsPerPart(bridged->cpu.totalSeconds - bridged->cpu.captureSeconds, bridged->parts);
        // A baseline without any CPU time or parts gives the ratio 0 instead of a division by
        // zero.
        auto const ratio = baseMicros > 0 ? bridgeMicros / baseMicros : 0.0;
        auto const deliveryRatio = baseMicros > 0 ? deliveryMicros / baseMicros : 0.0;
        printRow(clients, ServerKind::Baseline, *baseline);
        std::printf("\n");
        printRow(clients, ServerKind::Bridge, *bridged);
        std::printf("  %6.2fx   %8.2f  %6.2fx\n", ratio, deliveryMicros, deliveryRatio);
        printGaps(ServerKind::Baseline, *baseline);
        printGaps(ServerKind::Bridge, *bridged);
        for (auto const* run : { &*baseline, &*bridged }) {
            if (run->failedToConnect || run->ended)
                std::printf("         (%s: %d viewers could not connect, %d streams ended early)\n",
                    serverName(run == &*baseline ? ServerKind::Baseline : ServerKind::Bridge), run->failedToConnect,
                    run->ended);
        }
        // The goals are judged at the largest viewer count, wherever it stands in the list.
        if (clients == largest) {
            slowestAtLargest = bridged->partsPerSecond.empty() ? 0.0 : bridged->partsPerSecond.front();
            ratioAtLargest = ratio;
            deliveryRatioAtLargest = deliveryRatio;
        }
    }

    // Runs after the fan-out, when every reader thread has been joined, so forking another server
    // is allowed again.
    auto const idle = measureIdle(options);
    if (!idle) {
        std::fprintf(stderr, "idle: the bridge server did not start or its CPU time could not be read\n");
        return 1;
    }
    auto const verdict = [](bool met) { return met ? "met" : "missed"; };
    std::printf("\nat %d viewers: slowest bridge viewer %.2f parts/s (goal >= %g: %s); bridge CPU per part %.2fx the "
                "baseline (goal <= %gx: %s), %.2fx without the capture thread\n",
        largest, slowestAtLargest, kGoalPartsPerSecond, verdict(slowestAtLargest >= kGoalPartsPerSecond),
        ratioAtLargest, kGoalCPURatio, verdict(ratioAtLargest <= kGoalCPURatio), deliveryRatioAtLargest);
    std::printf("idle bridge, no viewer: %.3f %% of one core over %g s (goal < %g %%: %s)\n", *idle,
        options.idleSeconds, kGoalIdlePercent, verdict(*idle < kGoalIdlePercent));
    std::printf("load at the end: %s\n", loadAverage().c_str());
    std::printf("Reproduce: %s\n", commandLine(argv[0], options).c_str());
    return 0;
}
