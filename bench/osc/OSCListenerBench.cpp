// Feedback listener throughput on loopback, against a plain receiving socket measured in the same run:
//  1. paced: datagrams sent at the named rate must all be counted, exactly (exit status 1 otherwise);
//  2. burst: datagrams sent as fast as one thread can, counted per second of receiving, for the listener and for
//     a bare socket whose loop only counts.
#include "osc/OrvandoOSCFeedbackListener.h"
#include "support/FileDescriptor.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Defaults for a run without arguments. The rate and seconds shape only the paced run, while burst
// is the datagram count for each of the two unpaced runs.
struct Options {
    long rate = 20000;
    double seconds = 2;
    long burst = 200000;
};

// "/orvando/layer:Playback/media/time" with two doubles, as the media server answers four times a second.
Bytes timeAnswer()
{
    // The address has 34 characters, which the padding below turns into 36 bytes. With 4 bytes of
    // type tags and 16 of arguments the datagram is 56 bytes long.
    std::string const address = "/orvando/layer:Playback/media/time";
    Bytes out(address.begin(), address.end());
    // Rounds up to the next multiple of 4 and always adds at least one zero, so the string stays
    // terminated even when its length is already a multiple of 4.
    out.resize((out.size() / 4 + 1) * 4, 0);
    // The explicit length 4 keeps the terminating zero in the view. Without it the view would end
    // after ",dd" and the doubles would start off the 4-byte boundary.
    for (char c : std::string_view(",dd\0", 4))
        out.push_back(static_cast<std::uint8_t>(c));
    // Sixteen bytes of 0x40 make two equal doubles of about 32.5, and since all bytes are the
    // same, byte order plays no part.
    out.resize(out.size() + 16, 0x40);
    return out;
}

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    return address;
}

// Sends `count` datagrams; with a rate, spread evenly over time in 1 ms slices.
void sendDatagrams(std::uint16_t port, long count, long rate)
{
    bridge::FileDescriptor const descriptor(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    auto const destination = loopback(port);
    // Built once, before the clock is read, so that the loop measures sending and not message
    // building.
    auto const datagram = timeAnswer();
    auto const start = Clock::now();
    for (long sent = 0; sent < count; ++sent) {
        // At 20000/s this is true for every 20th datagram. Below 1000/s the division gives 0, and
        // the max() then makes each datagram wait for its own time. A rate of 0 skips the wait and
        // sends flat out.
        if (rate > 0 && sent % std::max(1L, rate / 1000) == 0) {
            // The target is counted from the start, not from the previous wake-up, so one late
            // wake-up does not delay all later slices. At 20000/s, datagram 40 is due 2000
            // microseconds after the start.
            std::this_thread::sleep_until(start + std::chrono::microseconds(sent * 1'000'000 / rate));
        }
        ::sendto(descriptor.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr const*>(&destination),
            sizeof destination);
    }
}

struct Measure {
    long received = 0;
    double seconds = 0;
};

// Polls a counter until it reaches `expected` or stops moving for 300 ms; time runs from `start` to its last rise.
Measure await(std::function<long()> const& counter, long expected, Clock::time_point start)
{
    // No real count is -1, so the first reading is taken as a change even when it is 0, and the
    // result holds a value that was actually read.
    long last = -1;
    auto lastRise = Clock::now();
    for (;;) {
        auto const now = Clock::now();
        auto const value = counter();
        if (value != last) {
            last = value;
            lastRise = now;
        }
        // Lost datagrams keep the count below expected forever, so the quiet period is what ends
        // such a run. The wait itself stays out of the result, because the time returned ends at
        // lastRise.
        if (value >= expected || now - lastRise > std::chrono::milliseconds(300))
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return { last, std::chrono::duration<double>(lastRise - start).count() };
}

Measure listenerRun(long count, long rate)
{
    // The listener is started before the sender thread exists, and the port to send to is read
    // back from boundPort() after the start.
    auto const listener = bridge::OrvandoOSCFeedbackListener::create(0);
    if (!listener->start()) {
        std::fprintf(stderr, "could not start the listener\n");
        // Status 2 keeps a failed start apart from status 1, which main returns for lost
        // datagrams.
        std::exit(2);
    }
    auto const start = Clock::now();
    std::thread sender(sendDatagrams, listener->boundPort(), count, rate);
    auto const measure
        = await([&] { return static_cast<long>(listener->snapshot().diagnostics.packetsReceived); }, count, start);
    // await can give up while the sender is still working, and destroying a thread that has not
    // been joined would terminate the program.
    sender.join();
    return measure;
}

Measure bareSocketRun(long count, long rate)
{
    // Takes the same arguments and measures in the same way as listenerRun, so that the two
    // results can be divided by each other.
    bridge::FileDescriptor const owned(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    int const descriptor = owned.get();
    // Port 0 lets the system pick a free port. getsockname then writes the chosen one into this
    // same variable, from which the sender gets it.
    auto address = loopback(0);
    ::bind(descriptor, reinterpret_cast<sockaddr const*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    std::atomic<long> received = 0;
    std::atomic<bool> running = true;
    std::thread receiver([&] {
        // Larger than any UDP payload over IPv4, so no datagram is cut short.
        std::vector<std::uint8_t> buffer(65535);
        while (running) {
            pollfd ready { descriptor, POLLIN, 0 };
            // The 50 ms timeout bounds how long the thread can sleep before it looks at running
            // again. A timeout and an error both lead back to that check.
            if (::poll(&ready, 1, 50) != 1)
                continue;
            // Empties the queue after one poll, so that a burst does not pay for a poll per
            // datagram. MSG_DONTWAIT makes the last call return instead of blocking. Relaxed order
            // is enough, since the counter publishes no other data.
            while (::recv(descriptor, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0)
                received.fetch_add(1, std::memory_order_relaxed);
        }
    });
    auto const start = Clock::now();
    std::thread sender(sendDatagrams, ntohs(address.sin_port), count, rate);
    auto const measure = await([&] { return received.load(); }, count, start);
    sender.join();
    // Must come before the join, or the receiver would loop forever. The join in turn must come
    // before the return, because the thread uses this function's locals by reference.
    running = false;
    receiver.join();
    return measure;
}

Options parseOptions(int argc, char** argv)
{
    Options options;
    // Arguments are read in pairs: an unknown name is skipped along with its value, and a last
    // name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rate") == 0)
            options.rate = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            options.seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--burst") == 0)
            options.burst = std::atol(argv[i + 1]);
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    auto const options = parseOptions(argc, argv);
    std::printf(
        "reproduce: %s --rate %ld --seconds %g --burst %ld\n", argv[0], options.rate, options.seconds, options.burst);

    // The defaults give 20000 * 2 = 40000 datagrams; a fraction is cut off.
    auto const pacedCount = static_cast<long>(static_cast<double>(options.rate) * options.seconds);
    auto const paced = listenerRun(pacedCount, options.rate);
    auto const lost = pacedCount - paced.received;
    std::printf("paced  listener: %ld of %ld datagrams counted at %ld/s (%ld lost)\n", paced.received, pacedCount,
        options.rate, lost);

    // The two bursts run one after the other, so they do not compete for the processor. Rate 0
    // turns pacing off.
    auto const bare = bareSocketRun(options.burst, 0);
    auto const burst = listenerRun(options.burst, 0);
    // Divides what arrived, not what was sent, by the time up to the last arrival, so dropped
    // datagrams do not raise the figure.
    auto const bareRate = static_cast<double>(bare.received) / bare.seconds;
    auto const listenerRate = static_cast<double>(burst.received) / burst.seconds;
    std::printf("burst  bare socket: %ld of %ld received, %.0f datagrams/s\n", bare.received, options.burst, bareRate);
    std::printf("burst  listener:    %ld of %ld counted,  %.0f datagrams/s (%.2f x bare socket)\n", burst.received,
        options.burst, listenerRate, listenerRate / bareRate);
    // Only the paced run decides the status; losses in a burst are just printed.
    return lost == 0 ? 0 : 1;
}
