#include "video/EncodePacing.h"

#include <algorithm>

namespace bridge {

EncodePacer::EncodePacer(std::shared_ptr<EncodeDemand const> demand)
    : m_demand(std::move(demand))
{
}

bool EncodePacer::admit(std::uint64_t nowNanos)
{
    auto const interval = static_cast<std::uint64_t>(std::max<std::int64_t>(m_demand->intervalNanos(), 0));
    if (interval == 0)
        return false;
    // A viewer who asks for more frames than the grid was laid for is served from this frame on.
    if (m_nextDueNanos && *m_nextDueNanos > nowNanos + interval)
        m_nextDueNanos = nowNanos;
    if (m_nextDueNanos && nowNanos + interval / 4 < *m_nextDueNanos)
        return false;
    // On the grid while frames keep up with it; from this frame on when they fell behind (a slower source, a gap).
    bool const behind = !m_nextDueNanos || nowNanos >= *m_nextDueNanos + interval;
    m_nextDueNanos = (behind ? nowNanos : *m_nextDueNanos) + interval;
    return true;
}

PacedFrameEncoder::PacedFrameEncoder(std::unique_ptr<FrameEncoder> encoder, std::shared_ptr<EncodeDemand> demand,
    std::function<std::uint64_t()> monotonicNanos)
    : m_encoder(std::move(encoder))
    , m_demand(demand)
    , m_pacer(std::move(demand))
    , m_monotonicNanos(std::move(monotonicNanos))
{
}

std::optional<EncodedFrame> PacedFrameEncoder::encode(VideoFrame const& frame)
{
    m_demand->countArrival();
    if (!m_encoder || !m_pacer.admit(m_monotonicNanos()))
        return std::nullopt;
    return m_encoder->encode(frame);
}

} // namespace bridge
