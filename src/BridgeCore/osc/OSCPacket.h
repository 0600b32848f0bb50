#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace bridge::OSCPacket {

/// An OSC 1.0 message without arguments: the address bytes as given, 1 to 4 zero bytes up to a multiple of 4,
/// then the empty type-tag string ",\0\0\0".
std::vector<std::uint8_t> make(std::string_view address);

} // namespace bridge::OSCPacket
