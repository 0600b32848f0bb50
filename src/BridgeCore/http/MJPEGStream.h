#pragma once

#include "Reply.h"
#include "StreamPacing.h"
#include "support/Clock.h"
#include "support/DeadlineTimer.h"

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace bridge {

class HTTPConnection;
class SourceManager;

/// One open MJPEG stream: it owns its connection, its pacing timer and its part head. It sends at most one part at
/// a time, on a grid of its interval on the monotonic clock, so a slow viewer gets fewer frames, not a backlog.
/// Every call and every handler runs on the server's queue.
class MJPEGStream : public std::enable_shared_from_this<MJPEGStream> {
public:
    struct Settings {
        std::string sourceID;
        std::int64_t frameIntervalNanoseconds = 0;
        /// Where the stream sits on its interval's grid.
        std::uint64_t gridOffsetNanoseconds = 0;
    };
    struct Services {
        /// The server; once it is gone the stream sends nothing more.
        std::weak_ptr<void> owner;
        std::shared_ptr<SourceManager> sourceManager;
        MonotonicNanos monotonicClock;
        /// Told when the viewer has gone or a send failed, so that the stream is unregistered.
        std::function<void(HTTPConnection*)> ended;
    };

    MJPEGStream(std::shared_ptr<HTTPConnection> connection, Settings settings, std::unique_ptr<DeadlineTimer> timer,
        Services services);

    /// Sends the stream head; the parts follow on the grid.
    void start();
    /// Ends the stream after the part in flight, if any: the viewer gets whole parts and then the end.
    void endAtPartBoundary();
    /// Closes the connection at once.
    void cancel();

    std::string const& sourceID() const { return m_settings.sourceID; }
    std::int64_t frameIntervalNanoseconds() const { return m_settings.frameIntervalNanoseconds; }

private:
    void sent(std::error_code error);
    std::uint64_t nowNanos() const;
    void scheduleNextPart(std::uint64_t waitNanoseconds);
    void sendNextPart();
    void observeFirstFrame();
    void viewerFinishedSending();
    bool probeDue() const;
    void writeProbe();

    std::shared_ptr<HTTPConnection> m_connection;
    /// The server's queue, kept apart from the socket so that the capture thread can post onto it.
    asio::any_io_executor m_queue;
    Settings m_settings;
    std::unique_ptr<DeadlineTimer> m_timer;
    Services m_services;
    // The part head and the frame are reused for every part: with one part in flight, nothing else needs them.
    std::string m_partHead;
    SharedBytes m_frame;
    bool m_writing = false;
    bool m_ending = false;
    bool m_pollingForFrame = false; // the timer is the no-frame poll, not a grid point
    bool m_observingFirstFrame = false;
    std::optional<std::uint64_t> m_viewerFinishedSendingAt;
    bool m_probeWritten = false;
};

} // namespace bridge
