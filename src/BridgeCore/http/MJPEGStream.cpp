#include "MJPEGStream.h"

#include "HTTPConnection.h"
#include "video/SourceManager.h"

#include <asio/post.hpp>

#include <algorithm>
#include <array>

namespace bridge {

namespace {

constexpr std::uint64_t kNoFramePollNanoseconds = 80'000'000;
// A stream ended by the server's stop whose part is still in flight to a viewer that does not read is closed after
// this.
constexpr std::uint64_t kEndingStreamGraceNanoseconds = 5'000'000'000;
constexpr std::string_view kPartEnd = "\r\n";
// How long a viewer that has finished sending waits for a first frame before it is probed.
constexpr std::uint64_t kProbeAfterViewerFinishedNanoseconds = 1'000'000'000;
// Written once to a viewer that has finished sending while the stream has no frame for it: a viewer that is gone
// answers it with a reset, one that still reads takes it as an empty line of the multipart preamble (or, after a
// part, as the line before the next boundary).
constexpr std::string_view kProbe = "\r\n";

} // namespace

MJPEGStream::MJPEGStream(std::shared_ptr<HTTPConnection> connection, Settings settings,
    std::unique_ptr<DeadlineTimer> timer, Services services)
    : m_connection(std::move(connection))
    , m_queue(m_connection->executor())
    , m_settings(std::move(settings))
    , m_timer(std::move(timer))
    , m_services(std::move(services))
{
}

void MJPEGStream::start()
{
    // A viewer that goes away is noticed by the pending read, not only by the next failed send.
    m_connection->watchForDisconnect(
        [weakStream = weak_from_this(), weakConnection = std::weak_ptr(m_connection)] {
            if (auto const self = weakStream.lock())
                self->m_services.ended(self->m_connection.get());
            if (auto const closed = weakConnection.lock())
                closed->cancel();
        },
        [weakStream = weak_from_this()] {
            if (auto const self = weakStream.lock())
                self->viewerFinishedSending();
        });
    auto const head = mjpegStreamHead();
    m_writing = true;
    m_connection->write(asio::buffer(head.data(), head.size()),
        [self = shared_from_this()](std::error_code error) { self->sent(error); });
}

void MJPEGStream::endAtPartBoundary()
{
    m_ending = true;
    m_timer->cancel();
    if (!m_writing) {
        m_connection->finishSending();
        return;
    }
    m_timer->waitUntil(
        nowNanos() + kEndingStreamGraceNanoseconds, [self = shared_from_this()] { self->m_connection->cancel(); });
}

void MJPEGStream::cancel()
{
    m_timer->cancel();
    m_connection->cancel();
}

void MJPEGStream::sent(std::error_code error)
{
    m_writing = false;
    m_frame.reset();
    if (m_services.owner.expired()) {
        m_connection->cancel();
        return;
    }
    if (error || !m_connection->isOpen()) {
        m_services.ended(m_connection.get());
        m_connection->cancel();
        return;
    }
    if (m_ending) {
        m_timer->cancel();
        m_connection->finishSending();
        return;
    }
    auto const now = nowNanos();
    // The stream's grid is the interval's multiples shifted by its offset.
    auto const step = static_cast<std::uint64_t>(std::max<std::int64_t>(m_settings.frameIntervalNanoseconds, 1));
    auto const offset = m_settings.gridOffsetNanoseconds % step;
    scheduleNextPart(nanosecondsToNextGridPoint(now + step - offset, m_settings.frameIntervalNanoseconds));
}

std::uint64_t MJPEGStream::nowNanos() const
{
    return m_services.monotonicClock ? m_services.monotonicClock() : systemMonotonicNanos();
}

void MJPEGStream::scheduleNextPart(std::uint64_t waitNanoseconds)
{
    m_timer->waitUntil(nowNanos() + waitNanoseconds, [self = shared_from_this()] {
        if (self->m_services.owner.expired() || self->m_ending || !self->m_connection->isOpen())
            return;
        self->sendNextPart();
    });
}

/// A stream polling for a source without a frame is told when the first frame is stored and sends it at once; the
/// poll stays for sources that never deliver.
void MJPEGStream::observeFirstFrame()
{
    m_observingFirstFrame = true;
    auto const weakStream = weak_from_this();
    m_services.sourceManager->observeFirstFrames(weakStream, [weakStream](std::string const& sourceID) {
        auto const waiting = weakStream.lock();
        if (!waiting || sourceID != waiting->sourceID())
            return;
        // The owner alive keeps the queue alive, so the notice can be posted onto it.
        auto const owner = waiting->m_services.owner.lock();
        if (!owner)
            return;
        asio::post(waiting->m_queue, [weakStream] {
            auto const polling = weakStream.lock();
            if (!polling || polling->m_services.owner.expired() || !polling->m_pollingForFrame || polling->m_ending
                || !polling->m_connection->isOpen())
                return;
            polling->m_pollingForFrame = false;
            polling->m_timer->cancel();
            polling->sendNextPart();
        });
    });
}

/// After a viewer's end of stream only a write tells one that still reads from one that is gone, whose socket would
/// otherwise wait for good while the stream has nothing to send. Parts do that on their own; a stream still without
/// a frame a while later writes the probe. The wait spares the viewers of a source about to give its first frame.
void MJPEGStream::viewerFinishedSending()
{
    m_viewerFinishedSendingAt = nowNanos();
}

bool MJPEGStream::probeDue() const
{
    return m_viewerFinishedSendingAt && !m_probeWritten
        && nowNanos() >= *m_viewerFinishedSendingAt + kProbeAfterViewerFinishedNanoseconds;
}

void MJPEGStream::writeProbe()
{
    m_probeWritten = true;
    m_pollingForFrame = false;
    m_writing = true;
    m_connection->write(asio::buffer(kProbe.data(), kProbe.size()),
        [self = shared_from_this()](std::error_code error) { self->sent(error); });
}

void MJPEGStream::sendNextPart()
{
    auto const& sourceManager = m_services.sourceManager;
    auto const latest = [&] { return sourceManager ? sourceManager->latestFrame(m_settings.sourceID) : nullptr; };
    auto frame = latest();
    if (!frame && sourceManager && !m_observingFirstFrame) {
        observeFirstFrame();
        frame = latest(); // the first frame may have been stored before the observer was there
    }
    if (!frame && probeDue()) {
        writeProbe();
        return;
    }
    m_pollingForFrame = !frame;
    if (!frame) {
        scheduleNextPart(kNoFramePollNanoseconds);
        return;
    }
    writeMJPEGPartHead(m_partHead, frame->size());
    m_frame = std::move(frame);
    std::array<asio::const_buffer, 3> const part { asio::buffer(m_partHead), asio::buffer(*m_frame),
        asio::buffer(kPartEnd.data(), kPartEnd.size()) };
    m_writing = true;
    m_connection->write(part, [self = shared_from_this()](std::error_code error) { self->sent(error); });
}

} // namespace bridge
