#include "StreamPacing.h"

#include <asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace bridge {

namespace {

constexpr std::int64_t kShortestFrameIntervalNanoseconds = 16'666'667;

class SteadyPacingTimer final : public PacingTimer {
public:
    explicit SteadyPacingTimer(asio::io_context& context)
        : m_timer(context)
    {
    }

    void waitFor(std::uint64_t nanoseconds, std::function<void()> fired) override
    {
        m_timer.expires_after(std::chrono::nanoseconds(nanoseconds));
        m_timer.async_wait([fired = std::move(fired)](std::error_code error) {
            if (!error)
                fired();
        });
    }

    void cancel() override { m_timer.cancel(); }

private:
    asio::steady_timer m_timer;
};

} // namespace

std::int64_t streamFrameIntervalNanoseconds(std::optional<std::int64_t> framesPerSecond)
{
    std::int64_t rate = 30;
    if (framesPerSecond)
        rate = *framesPerSecond < 10 ? 10 : std::min<std::int64_t>(*framesPerSecond, 60);
    auto const interval = static_cast<std::int64_t>(std::llround(1'000'000'000.0 / static_cast<double>(rate)));
    return std::max(interval, kShortestFrameIntervalNanoseconds);
}

std::uint64_t nanosecondsToNextGridPoint(std::uint64_t nowNanos, std::int64_t intervalNanos)
{
    auto const step = static_cast<std::uint64_t>(std::max<std::int64_t>(intervalNanos, 1));
    return step - nowNanos % step;
}

std::unique_ptr<PacingTimer> makeSteadyPacingTimer(asio::io_context& context)
{
    return std::make_unique<SteadyPacingTimer>(context);
}

} // namespace bridge
