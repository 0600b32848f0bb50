/*
 * Encodes an address as an argument-less OSC message.
 */
#include "OSCPacket.h"

namespace bridge::OSCPacket {

std::vector<std::uint8_t> make(std::string_view address)
{
    // Leaves room for at least one zero: 4 address bytes pad to 8, as do 5.
    auto const paddedLength = (address.size() / 4 + 1) * 4;
    std::vector<std::uint8_t> packet;
    packet.reserve(paddedLength + 4);
    packet.insert(packet.end(), address.begin(), address.end());
    packet.resize(paddedLength, 0);
    packet.insert(packet.end(), { ',', 0, 0, 0 });
    return packet;
}

} // namespace bridge::OSCPacket
