/*
 * Frees and grows a compressor's output buffer; growing discards the old contents.
 */
#include "video/TurboJPEGOutput.h"

#include <turbojpeg.h>

#include <limits>

namespace bridge {

TurboJPEGOutput::~TurboJPEGOutput()
{
    tjFree(m_buffer);
}

bool TurboJPEGOutput::reserve(int width, int height)
{
    auto const needed = tjBufSize(width, height, TJSAMP_420);
    if (needed == static_cast<unsigned long>(-1)
        || needed > static_cast<unsigned long>(std::numeric_limits<int>::max()))
        return false;
    if (needed <= m_capacity)
        return true;
    tjFree(m_buffer);
    m_buffer = tjAlloc(static_cast<int>(needed));
    // After a failed allocation the capacity is 0, so the next call tries again instead of
    // trusting a null buffer.
    m_capacity = m_buffer ? needed : 0;
    return m_buffer != nullptr;
}

} // namespace bridge
