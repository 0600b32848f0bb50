/*
 * Runs real listeners on local UDP ports and checks the snapshots they publish. Datagrams are
 * handled apart from the test's own thread, so a test sends, waits with eventually or packetsReach
 * until a count or address shows up, and only then compares the rest. FakeClock replaces the wall
 * clock where times matter, and ListenerTest starts a listener on a port picked by the system. The
 * later tests cover sharing, release and shutdown: who holds the port, what survives a restart,
 * and when the socket is closed.
 */
#include "osc/OrvandoOSCFeedbackListener.h"

#include "Eventually.h"
#include "HeldPort.h"
#include "OSCTestSupport.h"
#include "UDPSockets.h"
#include "osc/OSCPacket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace bridge;
using namespace bridge::testing;
using bridge::testing::eventually;
using bridge::testing::HeldPort;
using bridge::testing::UDPSender;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// A clock the test moves by hand. The time is atomic because the listener may read it on another
// thread while the test sets it.
struct FakeClock {
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(1'700'000'000'000.0);
    WallClockMillis function() const
    {
        // Captures a copy of the shared pointer and not this, so the returned function stays valid
        // after the FakeClock is gone and still sees later calls to set.
        return [now = now] { return now->load(); };
    }
    // Can be const because only the shared value changes, not the pointer.
    void set(double millis) const { now->store(millis); }
};

// Gives each test a running listener of its own on a free port, so tests do not compete for a
// fixed number. A failed check in SetUp keeps the test body from running.
class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_listener = OrvandoOSCFeedbackListener::create(0, m_clock.function());
        ASSERT_TRUE(m_listener->start());
        // Has to follow start: with port 0 the number is known only once the socket is bound.
        m_port = m_listener->boundPort();
        ASSERT_NE(m_port, 0);
    }

    // A failed send is recorded, but the fatal check returns from this helper only and the test
    // goes on.
    void send(ByteVector const& datagram) { ASSERT_TRUE(m_sender.send(m_port, datagram)); }

    // Compares with >= because several datagrams may arrive between two polls, and an exact count
    // could be missed.
    bool packetsReach(std::int64_t count)
    {
        return eventually([&] { return m_listener->snapshot().diagnostics.packetsReceived >= count; });
    }

    FakeClock m_clock;
    UDPSender m_sender;
    std::shared_ptr<OrvandoOSCFeedbackListener> m_listener;
    std::uint16_t m_port = 0;
};

} // namespace

TEST(OrvandoOSCFeedbackListener, NewListenerHasTheInitialState)
{
    FakeClock clock;
    // The listener is never started here, so port 8000 need not be free.
    auto const listener = OrvandoOSCFeedbackListener::create(8000, clock.function());
    EXPECT_EQ(listener->port(), 8000);
    EXPECT_FALSE(listener->snapshot().listening);
    EXPECT_EQ(listener->boundPort(), 0);
    EXPECT_EQ(listener->snapshot().column, std::nullopt);
    EXPECT_EQ(listener->snapshot().playback, OrvandoPlaybackFeedback {});
    EXPECT_EQ(listener->snapshot().diagnostics, OrvandoOSCFeedbackDiagnostics {});
    EXPECT_EQ(listener->snapshot().cues, RuvozeStudioCueState {});
    // The clock moves on after creation, yet the lighting still reports the creation time as its
    // start.
    clock.set(1'700'000'000'500.0);
    EXPECT_EQ(
        listener->snapshot().roomLighting, (RuvozeRoomLightingState { false, 1, 1, 1, 1'700'000'000'000.0, 0, 0 }));
}

TEST(OrvandoOSCFeedbackListener, FadeFollowsTheInjectedClock)
{
    FakeClock clock;
    auto const listener = OrvandoOSCFeedbackListener::create(0, clock.function());
    double const t = 2'000'000;
    clock.set(t);
    // Fades from the initial level 1 to 0 in 2 seconds. After 1000 of 2000 ms the level is 1 + (0
    // - 1) * 0.5 = 0.5.
    listener->setRoomLightingLevel(0, 2);
    clock.set(t + 1000);
    EXPECT_EQ(listener->snapshot().roomLighting, (RuvozeRoomLightingState { false, 0.5, 1, 0, t, 2000, 1 }));
    // The fade ended at t + 2000, but the state settles when it is next read: the start time
    // becomes t + 2500, the duration 0, and the blackout flag turns true. The revision stays,
    // since no new command arrived.
    clock.set(t + 2500);
    EXPECT_EQ(listener->snapshot().roomLighting, (RuvozeRoomLightingState { true, 0, 0, 0, t + 2500, 0, 1 }));
    // A settled state is not settled again, so the start time no longer follows the clock.
    clock.set(t + 3000);
    EXPECT_EQ(listener->snapshot().roomLighting.startedAtMillis, t + 2500);

    // A level that is not a number is ignored as a whole, which the unchanged revision shows.
    listener->setRoomLightingLevel(std::numeric_limits<double>::quiet_NaN(), 1);
    EXPECT_EQ(listener->snapshot().roomLighting.revision, 1u);
    // An infinite duration is cut to 3,600,000 ms, one hour. No time has passed yet, so the level
    // is still 0 and the blackout flag still true.
    listener->setRoomLightingLevel(1, std::numeric_limits<double>::infinity());
    EXPECT_EQ(listener->snapshot().roomLighting, (RuvozeRoomLightingState { true, 0, 0, 1, t + 3000, 3'600'000, 2 }));
    // A negative duration counts as zero, so the level jumps to 1 at once.
    listener->setRoomLightingLevel(1, -2);
    EXPECT_EQ(listener->snapshot().roomLighting, (RuvozeRoomLightingState { false, 1, 0, 1, t + 3000, 0, 3 }));
}

TEST(OrvandoOSCFeedbackListener, SettingTheLayerClearsPlayback)
{
    auto const listener = OrvandoOSCFeedbackListener::create(0);
    listener->setPlaybackLayerName(" Main\n");
    EXPECT_EQ(listener->snapshot().playback.layerName, "Main");
    // A name of white space only trims to nothing and leaves playback equal to its default, with
    // no remaining time.
    listener->setPlaybackLayerName("   ");
    auto const playback = listener->snapshot().playback;
    EXPECT_EQ(playback, OrvandoPlaybackFeedback {});
    EXPECT_EQ(playback.updatedAtMillis, 0);
    EXPECT_EQ(playback.remainingSeconds(), std::nullopt);
}

TEST_F(ListenerTest, StartingTwiceOpensOneSocket)
{
    EXPECT_TRUE(m_listener->snapshot().listening);
    // The second start reports success without binding again, as the unchanged port shows.
    EXPECT_TRUE(m_listener->start());
    EXPECT_EQ(m_listener->boundPort(), m_port);
    send(OSCPacket::make("/ping"));
    // Datagrams from one sender arrive in order: once the marker is in, no second copy of "/ping" is on its way.
    send(OSCPacket::make("/marker"));
    ASSERT_TRUE(packetsReach(2));
    EXPECT_EQ(m_listener->snapshot().diagnostics, (OrvandoOSCFeedbackDiagnostics { 2, 2, "/marker" }));
}

TEST_F(ListenerTest, CountsWhatArrivesWhetherOrNotItParses)
{
    // The zero byte rules out plain text and the missing slash rules out a binary message. The
    // datagram still counts as a packet.
    send(bytesOf("garbage\0"s));
    ASSERT_TRUE(packetsReach(1));
    EXPECT_EQ(m_listener->snapshot().diagnostics, (OrvandoOSCFeedbackDiagnostics { 1, 0, std::nullopt }));

    // Binary and text elements may share a bundle; the three messages raise the message count by
    // three and the packet count by one.
    send(encodeBundle({ OSCPacket::make("/a"), bytesOf("/b 1"), OSCPacket::make("/Third") }));
    ASSERT_TRUE(packetsReach(2));
    EXPECT_EQ(m_listener->snapshot().diagnostics, (OrvandoOSCFeedbackDiagnostics { 2, 3, "/Third" }));

    send(bytesOf("\xFF\xFE"s));
    ASSERT_TRUE(packetsReach(3));
    EXPECT_EQ(m_listener->snapshot().diagnostics, (OrvandoOSCFeedbackDiagnostics { 3, 3, "/Third" }));
}

TEST_F(ListenerTest, AnEmptyDatagramIsNotCountedAndStrandsNothing)
{
    send(OSCPacket::make("/one"));
    // UDP allows an empty datagram, and receiving one returns zero bytes. The reading code must
    // not take that for the end of the data, or "/two" would be left waiting.
    send({});
    send(OSCPacket::make("/two"));
    // In order from one sender: once "/two" is in, the empty datagram has been seen too.
    ASSERT_TRUE(eventually([&] { return m_listener->snapshot().diagnostics.lastAddress == "/two"; }));
    EXPECT_EQ(m_listener->snapshot().diagnostics, (OrvandoOSCFeedbackDiagnostics { 2, 2, "/two" }));
}

TEST_F(ListenerTest, SurvivesMalformedAndDeeplyNestedDatagrams)
{
    auto deepest = encodeMessage({ "/deep", {} });
    // 65507 is the largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP
    // header. Each level adds 20 bytes, so the loop stops before the size would pass it.
    while (deepest.size() + 20 <= 65507)
        deepest = encodeBundle({ deepest });
    auto truncatedDeep = deepest;
    // The outer size field still states the full length, so the cut is noticed at the first level
    // and no message results.
    truncatedDeep.resize(truncatedDeep.size() / 2);
    ByteVector hugeSizes = encodeBundle({});
    // Each group of four bytes reads as an element size of 0xFFFFFFFF, far beyond the packet.
    for (int i = 0; i < 100; ++i)
        hugeSizes.insert(hugeSizes.end(), { 0xFF, 0xFF, 0xFF, 0xFF });

    send(deepest);
    send(truncatedDeep);
    send(hugeSizes);
    send(bytesOf("/a\0\0,s\0\0abc"s));
    send(bytesOf("#bundle"s));
    send(OSCPacket::make("/after"));
    // Six packets are counted but only two messages, "/deep" from the first datagram and "/after"
    // from the last.
    ASSERT_TRUE(packetsReach(6));
    EXPECT_EQ(m_listener->snapshot().diagnostics, (OrvandoOSCFeedbackDiagnostics { 6, 2, "/after" }));
}

TEST_F(ListenerTest, InterpretsFeedbackWithTheInjectedClock)
{
    // Set before sending, because the listener stamps what it receives with this time. The clock
    // may move on only after the three packets are in.
    m_clock.set(5000);
    send(bytesOf("/ruvoze/lights/fade 0 2"));
    send(encodeMessage({ "/orvando/board/launchedcolumn", { std::int32_t { 4 }, "Board"s, "A"s, "B"s } }));
    send(encodeMessage({ "/orvando/layer:Playback/media/time", { 10.5, 60.0 } }));
    ASSERT_TRUE(packetsReach(3));

    m_clock.set(6000);
    // At 6000 the fade has run 1000 of its 2000 ms, so the level is halfway between 1 and 0.
    EXPECT_EQ(m_listener->snapshot().roomLighting, (RuvozeRoomLightingState { false, 0.5, 1, 0, 5000, 2000, 1 }));
    EXPECT_EQ(m_listener->snapshot().column, (OrvandoColumnFeedback { 4, "A", "B" }));
    auto const playback = m_listener->snapshot().playback;
    // The two arguments are the elapsed time and the total, which leaves 60 - 10.5 = 49.5 seconds.
    EXPECT_EQ(playback.elapsedSeconds, 10.5);
    EXPECT_EQ(playback.remainingSeconds(), 49.5);
    EXPECT_EQ(playback.updatedAtMillis, 5000);
    EXPECT_EQ(m_listener->snapshot().cues,
        (RuvozeStudioCueState { "/ruvoze/lights/fade", 1, { { "/ruvoze/lights/fade", 1 } } }));
}

TEST_F(ListenerTest, SeventyCueBundleOverUDP)
{
    std::vector<ByteVector> elements;
    for (int i = 1; i <= 70; ++i)
        elements.push_back(OSCPacket::make("/cue/" + std::to_string(i)));
    send(encodeBundle(elements));
    ASSERT_TRUE(packetsReach(1));
    auto const cues = m_listener->snapshot().cues;
    ASSERT_EQ(cues.events.size(), 64u);
    // Of 70 cues the newest 64 stay, so the oldest kept is 70 - 64 + 1 = 7.
    EXPECT_EQ(cues.events.front(), (RuvozeStudioCueEvent { "/cue/7", 7 }));
    EXPECT_EQ(cues.events.back(), (RuvozeStudioCueEvent { "/cue/70", 70 }));
    EXPECT_EQ(cues.address, "/cue/70");
    EXPECT_EQ(cues.revision, 70u);
}

TEST_F(ListenerTest, StopReleasesThePortBeforeReturning)
{
    m_listener->stop();
    EXPECT_FALSE(m_listener->snapshot().listening);
    EXPECT_EQ(m_listener->boundPort(), 0);

    // Uses the port saved in SetUp, since the stopped listener now reports 0. Starting works only
    // if the old socket is already closed.
    auto replacement = OrvandoOSCFeedbackListener::create(m_port);
    ASSERT_TRUE(replacement->start());
    EXPECT_EQ(replacement->boundPort(), m_port);
    ASSERT_TRUE(m_sender.send(m_port, OSCPacket::make("/to-replacement")));
    ASSERT_TRUE(eventually([&] { return replacement->snapshot().diagnostics.packetsReceived == 1; }));
    EXPECT_EQ(m_listener->snapshot().diagnostics.packetsReceived, 0);
    // Frees the port for the next listener, which binds the same number.
    replacement.reset();

    // The old listener starts again on a new socket and keeps its state.
    auto const again = OrvandoOSCFeedbackListener::create(m_port);
    ASSERT_TRUE(again->start());
    again->stop();
    again->stop();
}

TEST_F(ListenerTest, RestartKeepsStateAndReceivesAgain)
{
    send(OSCPacket::make("/before"));
    ASSERT_TRUE(packetsReach(1));
    m_listener->stop();
    ASSERT_TRUE(m_listener->start());
    EXPECT_TRUE(m_listener->snapshot().listening);
    // The listener was created with port 0, so the restart may get another number. The send
    // therefore asks for the current port and does not use the helper, which keeps the old one.
    ASSERT_TRUE(m_sender.send(m_listener->boundPort(), OSCPacket::make("/after")));
    ASSERT_TRUE(packetsReach(2));
    EXPECT_EQ(m_listener->snapshot().diagnostics, (OrvandoOSCFeedbackDiagnostics { 2, 2, "/after" }));
}

TEST(OrvandoOSCFeedbackListener, BindFailureLeavesItStoppedUntilARetrySucceeds)
{
    HeldPort taken(SOCK_DGRAM, false);
    ASSERT_NE(taken.port(), 0);
    auto const listener = OrvandoOSCFeedbackListener::create(taken.port());
    EXPECT_FALSE(listener->start());
    EXPECT_FALSE(listener->snapshot().listening);
    // value() throws if no error was stored, so a missing reason fails the test as well.
    EXPECT_EQ(listener->snapshot().startError.value(), EADDRINUSE) << "the system's reason";
    EXPECT_EQ(listener->boundPort(), 0);

    auto const rival = OrvandoOSCFeedbackListener::create(taken.port());
    // The port has to be free before the rival starts, while the first listener is still stopped
    // from its failed attempt.
    taken.release();
    ASSERT_TRUE(rival->start());
    // A port held by another listener is taken too: no silent sharing.
    EXPECT_FALSE(listener->start());
    rival->stop();
    // A failed start leaves the listener usable, and the successful retry clears the stored error.
    EXPECT_TRUE(listener->start());
    EXPECT_TRUE(listener->snapshot().listening);
    EXPECT_FALSE(listener->snapshot().startError);
}

// Readers take the whole state at once: a datagram's count, cue and column are seen together or not at all. Each
// datagram carries one cue and a column of the same number, so the invariants hold even if loopback drops some.
TEST_F(ListenerTest, ASnapshotNeverShowsHalfADatagram)
{
    std::atomic<bool> sending = true;
    // The port is captured by value; the counter flag and m_sender are reached by reference, and
    // the test thread leaves m_sender alone while this thread runs.
    std::thread sender([&, port = m_port] {
        for (int i = 1; i <= 2000; ++i) {
            auto const index = std::to_string(i);
            m_sender.send(port,
                encodeBundle({ OSCPacket::make("/cue/" + index), bytesOf("/orvando/board/launchedcolumn " + index) }));
        }
        sending = false;
    });
    int observed = 0;
    int halves = 0;
    while (sending) {
        auto const snapshot = m_listener->snapshot();
        // Before the first packet there is no column, which the check below would count as a half.
        if (snapshot.diagnostics.packetsReceived == 0)
            continue;
        ++observed;
        // The revision is compared with the packet count, not the column number, because loss
        // separates them. If datagram 3 is lost, number 5 leaves the address "/cue/5" and column
        // 5, with revision and packet count both 4.
        bool const whole = snapshot.column && snapshot.cues.address == "/cue/" + std::to_string(snapshot.column->index)
            && static_cast<std::int64_t>(snapshot.cues.revision) == snapshot.diagnostics.packetsReceived;
        halves += whole ? 0 : 1;
    }
    // The thread uses locals by reference, so it must finish before they go out of scope.
    sender.join();
    EXPECT_EQ(halves, 0) << "of " << observed << " snapshots";
}

TEST(OrvandoOSCFeedbackListener, IsNotReachableOnOtherAddresses)
{
    std::string otherAddress;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) == 0) {
        // Takes the first IPv4 address outside 127.x.x.x and stops there.
        for (auto* entry = interfaces; entry && otherAddress.empty(); entry = entry->ifa_next) {
            // An interface can have no address at all, so the pointer is checked before the
            // family. The cast below is valid only for AF_INET.
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            auto const* address = reinterpret_cast<sockaddr_in const*>(entry->ifa_addr);
            ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
            if (std::string_view(text).substr(0, 4) != "127.")
                otherAddress = text;
        }
        ::freeifaddrs(interfaces);
    }
    // With loopback alone there is nothing to test, so the case is skipped and not failed.
    if (otherAddress.empty())
        GTEST_SKIP() << "no non-loopback IPv4 address on this machine";

    auto const listener = OrvandoOSCFeedbackListener::create(0);
    ASSERT_TRUE(listener->start());
    UDPSender sender;
    // The result is not checked: whether the system refuses this send or drops the datagram, the
    // listener must not see it.
    sender.send(listener->boundPort(), OSCPacket::make("/outside"), otherAddress.c_str());
    ASSERT_TRUE(sender.send(listener->boundPort(), OSCPacket::make("/inside")));
    // Sent after the outside datagram from the same socket: once it is in, the outside one had its chance.
    ASSERT_TRUE(eventually([&] { return listener->snapshot().diagnostics.lastAddress == "/inside"; }));
    EXPECT_EQ(listener->snapshot().diagnostics, (OrvandoOSCFeedbackDiagnostics { 1, 1, "/inside" }));
}

TEST(OrvandoOSCFeedbackListener, LastOwnerMayLetGoInsideTheListenersOwnWork)
{
    std::mutex mutex;
    std::shared_ptr<OrvandoOSCFeedbackListener> holder;
    std::atomic<bool> dropOnNextRead = false;
    // Lets go of the last outside reference from within a clock read made by the listener itself.
    // The captures are references, so the test waits for the listener to expire before its locals
    // end.
    auto const clock = [&] {
        // exchange reads and clears the flag in one step, so a single read does the drop. While
        // the flag is false the mutex is not touched, which lets the clock be read during create
        // below, where the test already holds it.
        if (dropOnNextRead.exchange(false)) {
            std::lock_guard lock(mutex);
            holder.reset(); // The handler's own reference keeps it alive until the handler returns.
        }
        return 1000.0;
    };
    {
        std::lock_guard lock(mutex);
        holder = OrvandoOSCFeedbackListener::create(0, clock);
        ASSERT_TRUE(holder->start());
    }
    std::weak_ptr<OrvandoOSCFeedbackListener> const weak = holder;
    // Read before the flag is set. From then on the test watches only the weak pointer, which
    // neither keeps the listener alive nor reads its clock.
    auto const port = holder->boundPort();
    dropOnNextRead = true;
    UDPSender sender;
    ASSERT_TRUE(sender.send(port, OSCPacket::make("/drop")));
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    // Its socket is closed: the port can be bound again.
    ASSERT_TRUE(eventually([&] { return HeldPort(SOCK_DGRAM, false, port).bound(); }));
}

// Released on another thread without a stop, the listener posts its socket's close instead of waiting on its queue
// for it, and the close has run when the last release returns.
TEST(OrvandoOSCFeedbackListener, ReleasedElsewhereClosesItsSocketBeforeTheReleaseReturns)
{
    auto listener = OrvandoOSCFeedbackListener::create(0);
    ASSERT_TRUE(listener->start());
    auto const port = listener->boundPort();
    listener.reset();
    // Tried once without eventually, because the port has to be free by the time reset returns.
    EXPECT_TRUE(HeldPort(SOCK_DGRAM, false, port).bound());
}

TEST(OrvandoOSCFeedbackListener, StopsAndDiesWhileDatagramsKeepArriving)
{
    // Even rounds stop the listener before releasing it; odd rounds release it while it is still
    // running.
    for (int round = 0; round < 5; ++round) {
        auto listener = OrvandoOSCFeedbackListener::create(0);
        ASSERT_TRUE(listener->start());
        auto const port = listener->boundPort();
        std::atomic<bool> sending = true;
        // The thread has its own sender, and its captures stay valid because it is joined within
        // the same round.
        std::thread flood([&] {
            UDPSender sender;
            auto const datagram = encodeBundle({ OSCPacket::make("/go"), bytesOf("/cue 1 2 3") });
            while (sending)
                sender.send(port, datagram);
        });
        // Waiting for a first packet makes sure that stop and reset happen while datagrams are
        // being received.
        ASSERT_TRUE(eventually([&] { return listener->snapshot().diagnostics.packetsReceived > 0; }));
        if (round % 2 == 0)
            listener->stop();
        listener.reset();
        // Cleared only after the release, so the flood goes on through the whole shutdown.
        sending = false;
        flood.join();
    }
}
