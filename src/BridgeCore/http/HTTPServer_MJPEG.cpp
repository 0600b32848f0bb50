// MJPEG streams and snapshots. Every step runs on the server's queue; a stream sends at most one part at a
// time, on a grid of its interval on the monotonic clock, so a slow viewer gets fewer frames, not a backlog.
#include "HTTPConnection.h"
#include "HTTPServer.h"
#include "support/SerialQueue.h"
#include "video/SourceManager.h"

#include <array>

namespace bridge {

namespace {

constexpr std::uint64_t kNoFramePollNanoseconds = 80'000'000;
// A stream ended by stop() whose part is still in flight to a viewer that does not read is closed after this.
constexpr std::uint64_t kEndingStreamGraceNanoseconds = 5'000'000'000;
constexpr std::string_view kPartEnd = "\r\n";
// Streams due at the same instant leave the timer queue in an order that changes from one grid point to the next,
// so a viewer served first at one point and last at the next sees a gap of an interval plus the whole round (about
// 10 ms at 500 viewers). Each stream is therefore offset on the grid by its start order, 1 µs apart and within 1 ms,
// which keeps the order of every round the same.
constexpr std::uint64_t kGridOffsetStepNanoseconds = 1'000;
constexpr std::uint64_t kGridOffsetSlots = 1'000;

} // namespace

/// What the pacing loop carries from step to step. Its timer, part head and frame are reused for every part:
/// with one part in flight per stream, nothing else needs them meanwhile.
struct HTTPServer::MJPEGStream {
    std::shared_ptr<HTTPConnection> connection;
    std::string sourceID;
    std::int64_t frameIntervalNanoseconds = 0;
    std::uint64_t gridOffsetNanoseconds = 0;
    std::unique_ptr<DeadlineTimer> timer;
    std::string partHead;
    SharedBytes frame;
    bool writing = false;
    /// Set by stop(): the stream ends at the next part boundary.
    bool ending = false;
    bool pollingForFrame = false; // its timer is the no-frame poll, not a grid point
    bool observingFirstFrame = false;
};

std::int64_t HTTPServer::streamFrameIntervalNanoseconds(std::optional<std::int64_t> framesPerSecond)
{
    return bridge::streamFrameIntervalNanoseconds(framesPerSecond);
}

void HTTPServer::startStream(StreamStart start, std::shared_ptr<HTTPConnection> const& connection)
{
    auto stream = std::make_shared<MJPEGStream>();
    stream->connection = connection;
    stream->sourceID = std::move(start.sourceID);
    stream->frameIntervalNanoseconds = streamFrameIntervalNanoseconds(start.framesPerSecond);
    stream->gridOffsetNanoseconds = m_streamsStarted++ % kGridOffsetSlots * kGridOffsetStepNanoseconds;
    stream->timer
        = m_config.pacingTimer ? m_config.pacingTimer(m_queue->context()) : makeSteadyDeadlineTimer(m_queue->context());
    m_streams[connection.get()] = stream;
    if (m_config.sourceManager)
        m_config.sourceManager->activate(stream->sourceID);

    // A viewer that goes away is noticed by the pending read, not only by the next failed send.
    connection->watchForClose(
        [weak = weak_from_this(), raw = connection.get(), weakConnection = std::weak_ptr(connection)] {
            if (auto self = weak.lock())
                self->finishStream(raw);
            if (auto closed = weakConnection.lock())
                closed->cancel();
        });
    auto const head = mjpegStreamHead();
    stream->writing = true;
    connection->write(asio::buffer(head.data(), head.size()), [weak = weak_from_this(), stream](std::error_code error) {
        if (auto self = weak.lock()) {
            self->afterStreamSend(error, stream);
            return;
        }
        stream->connection->cancel();
    });
}

void HTTPServer::afterStreamSend(std::error_code error, std::shared_ptr<MJPEGStream> const& stream)
{
    stream->writing = false;
    stream->frame.reset();
    if (error || !stream->connection->isOpen()) {
        finishStream(stream->connection.get());
        stream->connection->cancel();
        return;
    }
    if (stream->ending) {
        stream->timer->cancel();
        stream->connection->finishSending();
        return;
    }
    auto const now = m_config.monotonicClock ? m_config.monotonicClock() : systemMonotonicNanos();
    // The stream's grid is the interval's multiples shifted by its offset.
    auto const step = static_cast<std::uint64_t>(std::max<std::int64_t>(stream->frameIntervalNanoseconds, 1));
    auto const offset = stream->gridOffsetNanoseconds % step;
    scheduleNextFrame(stream, nanosecondsToNextGridPoint(now + step - offset, stream->frameIntervalNanoseconds));
}

void HTTPServer::scheduleNextFrame(std::shared_ptr<MJPEGStream> const& stream, std::uint64_t waitNanoseconds)
{
    auto const now = m_config.monotonicClock ? m_config.monotonicClock() : systemMonotonicNanos();
    stream->timer->waitUntil(now + waitNanoseconds, [weak = weak_from_this(), stream] {
        auto self = weak.lock();
        if (!self || stream->ending || !stream->connection->isOpen())
            return;
        self->sendNextFrame(stream);
    });
}

/// A stream polling for a source without a frame is told when the first frame is stored and sends it at once; the
/// poll stays for sources that never deliver.
void HTTPServer::observeFirstFrame(std::shared_ptr<MJPEGStream> const& stream)
{
    stream->observingFirstFrame = true;
    auto const weakStream = std::weak_ptr(stream);
    m_config.sourceManager->observeFirstFrames(
        weakStream, [weakServer = weak_from_this(), weakStream](std::string const& sourceID) {
            auto const server = weakServer.lock();
            auto const waiting = weakStream.lock();
            if (!server || !waiting || sourceID != waiting->sourceID)
                return;
            server->m_queue->async([weakServer, weakStream] {
                auto const self = weakServer.lock();
                auto const polling = weakStream.lock();
                if (!self || !polling || !polling->pollingForFrame || polling->ending || !polling->connection->isOpen())
                    return;
                polling->pollingForFrame = false;
                polling->timer->cancel();
                self->sendNextFrame(polling);
            });
        });
}

void HTTPServer::sendNextFrame(std::shared_ptr<MJPEGStream> const& stream)
{
    auto const latest
        = [&] { return m_config.sourceManager ? m_config.sourceManager->latestFrame(stream->sourceID) : nullptr; };
    auto frame = latest();
    if (!frame && m_config.sourceManager && !stream->observingFirstFrame) {
        observeFirstFrame(stream);
        frame = latest(); // the first frame may have been stored before the observer was there
    }
    stream->pollingForFrame = !frame;
    if (!frame) {
        scheduleNextFrame(stream, kNoFramePollNanoseconds);
        return;
    }
    writeMJPEGPartHead(stream->partHead, frame->size());
    stream->frame = std::move(frame);
    std::array<asio::const_buffer, 3> const part { asio::buffer(stream->partHead), asio::buffer(*stream->frame),
        asio::buffer(kPartEnd.data(), kPartEnd.size()) };
    stream->writing = true;
    stream->connection->write(part, [weak = weak_from_this(), stream](std::error_code error) {
        if (auto self = weak.lock()) {
            self->afterStreamSend(error, stream);
            return;
        }
        stream->connection->cancel();
    });
}

void HTTPServer::finishStream(HTTPConnection* connection)
{
    auto const found = m_streams.find(connection);
    if (found == m_streams.end())
        return;
    auto const stream = found->second;
    m_streams.erase(found);
    stream->timer->cancel();
    if (m_config.sourceManager)
        m_config.sourceManager->deactivate(stream->sourceID);
}

// Each stream ends at a part boundary: the viewer gets whole parts and then the end of the connection.
void HTTPServer::endStreamsOnQueue()
{
    auto const now = m_config.monotonicClock ? m_config.monotonicClock() : systemMonotonicNanos();
    for (auto const& [key, stream] : std::exchange(m_streams, {})) {
        if (m_config.sourceManager)
            m_config.sourceManager->deactivate(stream->sourceID);
        stream->ending = true;
        stream->timer->cancel();
        if (!stream->writing) {
            stream->connection->finishSending();
            continue;
        }
        stream->timer->waitUntil(
            now + kEndingStreamGraceNanoseconds, [ending = stream] { ending->connection->cancel(); });
    }
}

void HTTPServer::cancelStreams(StreamMap streams, SourceManager* sourceManager)
{
    for (auto const& [key, stream] : streams) {
        if (sourceManager)
            sourceManager->deactivate(stream->sourceID);
        stream->timer->cancel();
        stream->connection->cancel();
    }
}

Reply HTTPServer::snapshotReply(std::string_view path) const
{
    auto const sourceID = sourceIDFromPath(path, "/snapshot/", ".jpg");
    SharedBytes frame;
    if (sourceID && m_config.sourceManager)
        frame = m_config.sourceManager->latestFrame(*sourceID);
    if (!frame)
        return textReply("404 Not Found", "No frame available");
    return makeReply("200 OK", "image/jpeg", frame);
}

} // namespace bridge
