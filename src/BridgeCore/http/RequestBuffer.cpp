#include "RequestBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace bridge {

RequestBuffer::~RequestBuffer()
{
    std::free(m_data);
}

std::span<char> RequestBuffer::room(std::size_t count)
{
    if (m_capacity - m_filled < count) {
        auto const capacity = std::max(m_filled + count, m_capacity * 2);
        auto* const grown = static_cast<char*>(std::realloc(m_data, capacity));
        if (!grown)
            throw std::bad_alloc();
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
