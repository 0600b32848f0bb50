/*
 * Lifts the process's soft limit on descriptors as far as an unprivileged process may.
 */
#include "DescriptorLimit.h"

#include <sys/resource.h>

namespace bridge {

std::size_t raiseDescriptorLimit() noexcept
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        auto raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // A refused raise leaves `limit` as read, so the old value is returned.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

} // namespace bridge
