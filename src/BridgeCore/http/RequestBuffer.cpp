/*
 * Keeps a request in one growing block. room offers space behind the filled bytes and fill then
 * counts what arrived; a later room call may move the block, which invalidates earlier spans and
 * views.
 */
#include "RequestBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace bridge {

RequestBuffer::~RequestBuffer()
{
    std::free(m_data);
}

std::optional<std::span<char>> RequestBuffer::room(std::size_t count)
{
    if (m_capacity - m_filled < count) {
        if (count > SIZE_MAX - m_filled)
            return std::nullopt;
        // With 1000 of 1024 bytes filled, 100 more give a block of 2048, while 3000 more give
        // exactly 4000.
        auto const needed = m_filled + count;
        // Doubling keeps growth linear; when the doubled block is refused, the exact size may still be had.
        auto capacity = std::max(needed, m_capacity <= SIZE_MAX / 2 ? m_capacity * 2 : needed);
        auto* grown = static_cast<char*>(std::realloc(m_data, capacity));
        if (!grown && capacity > needed) {
            capacity = needed;
            grown = static_cast<char*>(std::realloc(m_data, capacity));
        }
        // A failed realloc leaves the old block intact, so the members still describe it.
        if (!grown)
            return std::nullopt;
        m_data = grown;
        m_capacity = capacity;
    }
    return std::span<char>(m_data + m_filled, count);
}

void RequestBuffer::release()
{
    std::free(m_data);
    m_data = nullptr;
    m_filled = 0;
    m_capacity = 0;
}

} // namespace bridge
