#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace bridge {

/// Bytes handed out shared and never changed afterwards: a stored document or an encoded frame goes to every
/// reader without a copy.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

} // namespace bridge
