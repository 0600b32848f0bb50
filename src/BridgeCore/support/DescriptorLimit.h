#pragma once

#include <cstddef>

namespace bridge {

/// Raises the soft limit of open descriptors to the hard limit: idle connections are never timed out, so every
/// descriptor the system allows is worth having. Returns the soft limit now in force, 0 when it cannot be read.
std::size_t raiseDescriptorLimit() noexcept;

} // namespace bridge
