// The table of open MJPEG streams, and snapshots. A stream paces and sends itself (MJPEGStream); the server
// registers it, holds its source's activation while it is in the table, and ends it on stop.
#include "HTTPConnection.h"
#include "HTTPServer.h"
#include "MJPEGStream.h"
#include "support/SerialQueue.h"
#include "video/SourceManager.h"

namespace bridge {

namespace {

// Streams due at the same instant leave the timer queue in an order that changes from one grid point to the next,
// so a viewer served first at one point and last at the next sees a gap of an interval plus the whole round (about
// 10 ms at 500 viewers). Each stream is therefore offset on the grid by its start order, 1 µs apart and within 1 ms,
// which keeps the order of every round the same.
constexpr std::uint64_t kGridOffsetStepNanoseconds = 1'000;
constexpr std::uint64_t kGridOffsetSlots = 1'000;

} // namespace

std::int64_t HTTPServer::streamFrameIntervalNanoseconds(std::optional<std::int64_t> framesPerSecond)
{
    return bridge::streamFrameIntervalNanoseconds(framesPerSecond);
}

void HTTPServer::startStream(StreamStart start, std::shared_ptr<HTTPConnection> const& connection)
{
    MJPEGStream::Settings settings { std::move(start.sourceID), streamFrameIntervalNanoseconds(start.framesPerSecond),
        m_streamsStarted++ % kGridOffsetSlots * kGridOffsetStepNanoseconds };
    MJPEGStream::Services services { weak_from_this(), m_config.sourceManager, m_config.monotonicClock,
        [weak = weak_from_this()](HTTPConnection* ended) {
            if (auto const self = weak.lock())
                self->finishStream(ended);
        } };
    auto timer
        = m_config.pacingTimer ? m_config.pacingTimer(m_queue->context()) : makeSteadyDeadlineTimer(m_queue->context());
    auto const stream
        = std::make_shared<MJPEGStream>(connection, std::move(settings), std::move(timer), std::move(services));
    m_streams[connection.get()] = stream;
    if (m_config.sourceManager)
        m_config.sourceManager->activate(stream->sourceID(), stream->frameIntervalNanoseconds());
    stream->start();
}

void HTTPServer::finishStream(HTTPConnection* connection)
{
    auto const found = m_streams.find(connection);
    if (found == m_streams.end())
        return;
    auto const stream = found->second;
    m_streams.erase(found);
    if (m_config.sourceManager)
        m_config.sourceManager->deactivate(stream->sourceID(), stream->frameIntervalNanoseconds());
}

void HTTPServer::endStreamsOnQueue()
{
    for (auto const& [key, stream] : std::exchange(m_streams, {})) {
        if (m_config.sourceManager)
            m_config.sourceManager->deactivate(stream->sourceID(), stream->frameIntervalNanoseconds());
        stream->endAtPartBoundary();
    }
}

void HTTPServer::cancelStreams(StreamMap streams, SourceManager* sourceManager)
{
    for (auto const& [key, stream] : streams) {
        if (sourceManager)
            sourceManager->deactivate(stream->sourceID(), stream->frameIntervalNanoseconds());
        stream->cancel();
    }
}

Reply HTTPServer::snapshotReply(std::optional<std::string> const& sourceID) const
{
    SharedBytes frame;
    if (sourceID && m_config.sourceManager)
        frame = m_config.sourceManager->latestFrame(*sourceID);
    if (!frame)
        return textReply("404 Not Found", "No frame available");
    return makeReply("200 OK", "image/jpeg", frame);
}

} // namespace bridge
