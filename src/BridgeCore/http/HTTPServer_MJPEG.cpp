// MJPEG streams and snapshots. Every step runs on the server's queue; a stream sends at most one part at a
// time, on a grid of its interval on the monotonic clock, so a slow viewer gets fewer frames, not a backlog.
#include "HTTPConnection.h"
#include "HTTPServer.h"
#include "support/Clock.h"
#include "support/SerialQueue.h"
#include "video/SourceManager.h"

#include <algorithm>
#include <cmath>

namespace bridge {

namespace {

constexpr std::uint64_t kNoFramePollNanoseconds = 80'000'000;
constexpr std::int64_t kShortestFrameIntervalNanoseconds = 16'666'667;
constexpr std::string_view kPartEnd = "\r\n";

struct StreamPart {
    std::string head;
    SharedBytes jpeg;
};

} // namespace

std::int64_t HTTPServer::streamFrameIntervalNanoseconds(std::optional<std::int64_t> framesPerSecond)
{
    std::int64_t rate = 30;
    if (framesPerSecond)
        rate = *framesPerSecond < 10 ? 10 : std::min<std::int64_t>(*framesPerSecond, 60);
    auto const interval = static_cast<std::int64_t>(std::llround(1'000'000'000.0 / static_cast<double>(rate)));
    return std::max(interval, kShortestFrameIntervalNanoseconds);
}

void HTTPServer::startStream(std::string sourceID, std::optional<std::int64_t> framesPerSecond,
    std::shared_ptr<HTTPConnection> const& connection)
{
    m_streams[connection.get()] = StreamEntry { connection, sourceID };
    if (m_config.sourceManager)
        m_config.sourceManager->activate(sourceID);
    auto const interval = streamFrameIntervalNanoseconds(framesPerSecond);

    // A viewer that goes away is noticed by the pending read, not only by the next failed send.
    connection->watchForClose(
        [weak = weak_from_this(), raw = connection.get(), weakConnection = std::weak_ptr(connection)] {
            if (auto self = weak.lock())
                self->finishStream(raw);
            if (auto closed = weakConnection.lock())
                closed->cancel();
        });
    auto const head = mjpegStreamHead();
    connection->write({ asio::buffer(head.data(), head.size()) },
        [weak = weak_from_this(), sourceID = std::move(sourceID), interval, connection](std::error_code error) {
            if (auto self = weak.lock()) {
                self->afterStreamSend(error, sourceID, interval, connection);
                return;
            }
            connection->cancel();
        });
}

void HTTPServer::afterStreamSend(std::error_code error, std::string sourceID, std::int64_t frameIntervalNanoseconds,
    std::shared_ptr<HTTPConnection> const& connection)
{
    if (error || !connection->isOpen()) {
        finishStream(connection.get());
        connection->cancel();
        return;
    }
    auto const step = static_cast<std::uint64_t>(std::max<std::int64_t>(frameIntervalNanoseconds, 1));
    auto const remainder = systemMonotonicNanos() % step;
    scheduleNextFrame(std::move(sourceID), frameIntervalNanoseconds, connection, step - remainder);
}

void HTTPServer::scheduleNextFrame(std::string sourceID, std::int64_t frameIntervalNanoseconds,
    std::shared_ptr<HTTPConnection> const& connection, std::uint64_t waitNanoseconds)
{
    auto timer = std::make_shared<asio::steady_timer>(m_queue->context());
    timer->expires_after(std::chrono::nanoseconds(waitNanoseconds));
    timer->async_wait([weak = weak_from_this(), timer, sourceID = std::move(sourceID), frameIntervalNanoseconds,
                          connection](std::error_code error) mutable {
        auto self = weak.lock();
        if (!self || error || !connection->isOpen())
            return;
        self->sendNextFrame(std::move(sourceID), frameIntervalNanoseconds, connection);
    });
}

void HTTPServer::sendNextFrame(
    std::string sourceID, std::int64_t frameIntervalNanoseconds, std::shared_ptr<HTTPConnection> const& connection)
{
    SharedBytes frame = m_config.sourceManager ? m_config.sourceManager->latestFrame(sourceID) : nullptr;
    if (!frame) {
        scheduleNextFrame(std::move(sourceID), frameIntervalNanoseconds, connection, kNoFramePollNanoseconds);
        return;
    }
    auto part = std::make_shared<StreamPart>(StreamPart { encodeMJPEGPartHead(frame->size()), frame });
    connection->write(
        { asio::buffer(part->head), asio::buffer(*part->jpeg), asio::buffer(kPartEnd.data(), kPartEnd.size()) },
        [weak = weak_from_this(), part, sourceID = std::move(sourceID), frameIntervalNanoseconds, connection](
            std::error_code error) {
            if (auto self = weak.lock()) {
                self->afterStreamSend(error, sourceID, frameIntervalNanoseconds, connection);
                return;
            }
            connection->cancel();
        });
}

void HTTPServer::finishStream(HTTPConnection* connection)
{
    auto const found = m_streams.find(connection);
    if (found == m_streams.end())
        return;
    auto const sourceID = found->second.sourceID;
    m_streams.erase(found);
    if (m_config.sourceManager)
        m_config.sourceManager->deactivate(sourceID);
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
