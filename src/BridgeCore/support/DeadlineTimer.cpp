/*
 * Implements the deadline timer over one asio steady_timer, whose handlers run on whichever thread
 * runs the given context.
 */
#include "support/DeadlineTimer.h"

#include <asio/steady_timer.hpp>

#include <chrono>

namespace bridge {

namespace {

class SteadyDeadlineTimer final : public DeadlineTimer {
public:
    explicit SteadyDeadlineTimer(asio::io_context& context)
        : m_timer(context)
    {
    }

    void waitUntil(std::uint64_t deadlineNanos, std::function<void()> fired) override
    {
        // Setting a new expiry cancels a wait still pending. The cast converts to the steady
        // clock's own tick, which need not be a nanosecond.
        m_timer.expires_at(std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(deadlineNanos))));
        m_timer.async_wait([fired = std::move(fired)](std::error_code error) {
            // A wait cancelled while pending still completes, but with an error, so its callback
            // is skipped.
            if (!error)
                fired();
        });
    }

    void cancel() override { m_timer.cancel(); }

private:
    asio::steady_timer m_timer;
};

} // namespace

std::unique_ptr<DeadlineTimer> makeSteadyDeadlineTimer(asio::io_context& context)
{
    return std::make_unique<SteadyDeadlineTimer>(context);
}

} // namespace bridge
