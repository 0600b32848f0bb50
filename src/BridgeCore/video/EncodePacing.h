#pragma once

#include "VideoFrame.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace bridge {

/// How often one source's frames are wanted, shared between the source manager, which sets it from its viewers, and
/// the source's own thread, which reads it for every frame that arrives and counts the frames.
class EncodeDemand {
public:
    /// The shortest frame interval a viewer asks for; 0 while nobody watches.
    void setIntervalNanos(std::int64_t nanos) { m_intervalNanos.store(nanos, std::memory_order_relaxed); }
    std::int64_t intervalNanos() const { return m_intervalNanos.load(std::memory_order_relaxed); }

    /// One more frame arrived from the source, encoded or not.
    void countArrival() { m_arrivals.fetch_add(1, std::memory_order_relaxed); }
    /// The frames that arrived since the last call.
    std::int64_t takeArrivals() { return m_arrivals.exchange(0, std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> m_intervalNanos { 0 };
    std::atomic<std::int64_t> m_arrivals { 0 };
};

/// Chooses which of a source's frames are encoded: as many a second as the demand's interval asks for, on average,
/// whatever rate the source delivers at. A frame a little early for its grid point still counts, so that a source
/// at the wanted rate keeps every frame despite its jitter. Used by one thread.
class EncodePacer {
public:
    explicit EncodePacer(std::shared_ptr<EncodeDemand const> demand);
    /// Whether a frame arriving now is encoded.
    bool admit(std::uint64_t nowNanos);

private:
    std::shared_ptr<EncodeDemand const> m_demand;
    std::optional<std::uint64_t> m_nextDueNanos;
};

/// An encoder that encodes only the frames its pacer admits, and counts every frame it is given.
class PacedFrameEncoder final : public FrameEncoder {
public:
    PacedFrameEncoder(std::unique_ptr<FrameEncoder> encoder, std::shared_ptr<EncodeDemand> demand,
        std::function<std::uint64_t()> monotonicNanos);
    std::optional<EncodedFrame> encode(VideoFrame const& frame) override;

private:
    std::unique_ptr<FrameEncoder> m_encoder;
    std::shared_ptr<EncodeDemand> m_demand;
    EncodePacer m_pacer;
    std::function<std::uint64_t()> m_monotonicNanos;
};

} // namespace bridge
