/*
 * Counts buffered bytes in one atomic total: take adds first and subtracts again when the bytes do
 * not fit.
 */
#include "RequestBudget.h"

namespace bridge {

RequestBudget::RequestBudget(std::size_t limit)
    : m_limit(limit)
    , m_allowance(limit / 64)
    , m_ordinaryRequestBytes(m_allowance / 16)
{
}

bool RequestBudget::take(std::size_t held, std::size_t count)
{
    bool const ordinary = held <= m_ordinaryRequestBytes && count <= m_ordinaryRequestBytes - held;
    auto const ceiling = ordinary ? m_limit : m_limit - m_allowance;
    auto const before = m_used.fetch_add(count);
    // Ordinary requests may have pushed the total past the lower ceiling, so the first test keeps
    // the subtraction from wrapping.
    if (before <= ceiling && count <= ceiling - before)
        return true;
    m_used.fetch_sub(count);
    return false;
}

void RequestBudget::give(std::size_t count)
{
    m_used.fetch_sub(count);
}

} // namespace bridge
