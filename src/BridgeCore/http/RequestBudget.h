#pragma once

#include <atomic>
#include <cstddef>

namespace bridge {

/// Every request byte buffered at one time, over all connections. Its last sixty-fourth (16 MiB of the default
/// 1 GiB) is an allowance that only ordinary requests, of at most a sixteenth of the allowance each (1 MiB), may
/// use: uploads that stall near their own limit can then fill the rest, but never turn away a status request, a
/// stream or a Studio document.
class RequestBudget {
public:
    explicit RequestBudget(std::size_t limit);
    RequestBudget(RequestBudget const&) = delete;
    RequestBudget& operator=(RequestBudget const&) = delete;

    /// Takes `count` more bytes for a request that holds `held` already; false, taking nothing, when they do not
    /// fit. Safe from any thread.
    [[nodiscard]] bool take(std::size_t held, std::size_t count);
    void give(std::size_t count);

    std::size_t used() const { return m_used.load(); }
    /// The largest request that may use the allowance.
    std::size_t ordinaryRequestBytes() const { return m_ordinaryRequestBytes; }

private:
    std::atomic<std::size_t> m_used { 0 };
    std::size_t m_limit;
    std::size_t m_allowance;
    std::size_t m_ordinaryRequestBytes;
};

} // namespace bridge
