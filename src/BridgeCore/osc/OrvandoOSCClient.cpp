/*
 * Maps column actions to OSC addresses and back, and sends such addresses over UDP to the loopback
 * port given at construction. The public calls build an address and hand it to the private send,
 * which opens a socket, encodes the packet and makes one attempt without waiting for a reply.
 */
#include "OrvandoOSCClient.h"

#include "osc/OSCPacket.h"
#include "support/FileDescriptor.h"
#include "support/Text.h"

#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bridge {

std::string_view oscAddress(OrvandoOSCAction action)
{
    switch (action) {
    case OrvandoOSCAction::PreviousColumn:
        return "/action/launchPreviousColumn";
    case OrvandoOSCAction::NextColumn:
        return "/action/launchNextColumn";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

// Searches through oscAddress, so both directions share one set of strings; a new action must also
// join kAllOrvandoOSCActions to be found.
std::optional<OrvandoOSCAction> orvandoOSCAction(std::string_view address)
{
    for (auto const action : kAllOrvandoOSCActions) {
        if (oscAddress(action) == address)
            return action;
    }
    return std::nullopt;
}

OrvandoOSCClient::OrvandoOSCClient(std::uint16_t port)
    : m_port(port)
{
}

bool OrvandoOSCClient::send(OrvandoOSCAction action)
{
    return send(oscAddress(action));
}

bool OrvandoOSCClient::ping()
{
    return send(std::string_view("/ping"));
}

bool OrvandoOSCClient::requestLayerTime(std::string_view layerName)
{
    auto const name = text::trimmed(layerName);
    // A slash would split the name into further address parts.
    if (name.empty() || name.find('/') != std::string_view::npos)
        return false;
    std::string address = "/layer:";
    address += name;
    address += "/media/time/?";
    return send(std::string_view(address));
}

bool OrvandoOSCClient::send(std::string_view address) const
{
    FileDescriptor const descriptor(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!descriptor.isOpen())
        return false;
    sockaddr_in destination {};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(m_port);
    if (::inet_pton(AF_INET, "127.0.0.1", &destination.sin_addr) != 1)
        return false;
    auto const packet = OSCPacket::make(address);
    auto const sent = ::sendto(descriptor.get(), packet.data(), packet.size(), 0,
        reinterpret_cast<sockaddr const*>(&destination), sizeof destination);
    // A short send counts as failure.
    return sent >= 0 && static_cast<std::size_t>(sent) == packet.size();
}

} // namespace bridge
