#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace asio {
class io_context;
} // namespace asio

namespace bridge {

/// A one-shot timer whose handler runs on the queue it was made for. Deadlines are monotonic nanoseconds on the
/// time line of the clock the timer is given with (`systemMonotonicNanos` for the steady timer).
class DeadlineTimer {
public:
    virtual ~DeadlineTimer() = default;
    /// Calls `fired` once at or after the deadline, replacing any wait still pending; never after `cancel`.
    virtual void waitUntil(std::uint64_t deadlineNanos, std::function<void()> fired) = 0;
    virtual void cancel() = 0;
};

using DeadlineTimerFactory = std::function<std::unique_ptr<DeadlineTimer>(asio::io_context&)>;

/// A timer on the steady clock.
std::unique_ptr<DeadlineTimer> makeSteadyDeadlineTimer(asio::io_context& context);

} // namespace bridge
