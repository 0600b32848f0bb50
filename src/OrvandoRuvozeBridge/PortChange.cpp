/*
 * Judges three typed ports against those in force and words the refusal. The checks run in a fixed
 * order and the first that fails decides the verdict.
 */
#include "PortChange.h"

#include "support/NetworkInterfaces.h"

namespace bridge {

PortChange assessPortChange(std::string_view studio, std::string_view oscControl, std::string_view oscFeedback,
    NetworkPorts inForce, bool allBound)
{
    auto const studioPort = validPort(studio);
    auto const controlPort = validPort(oscControl);
    auto const feedbackPort = validPort(oscFeedback);
    // One invalid text is enough to refuse, and the ports returned are then all 0.
    if (!studioPort || !controlPort || !feedbackPort)
        return { PortChangeVerdict::NotWholeNumbers, {} };
    NetworkPorts const ports { *studioPort, *controlPort, *feedbackPort };
    // Typing 8000, 9000 and 9000 ends here as NotDistinct, even when those ports are in force.
    if (ports.studio == ports.oscControl || ports.studio == ports.oscFeedback || ports.oscControl == ports.oscFeedback)
        return { PortChangeVerdict::NotDistinct, ports };
    if (ports == inForce && allBound)
        return { PortChangeVerdict::AlreadyActive, ports };
    return { PortChangeVerdict::Apply, ports };
}

std::string_view portChangeRefusal(PortChangeVerdict verdict)
{
    switch (verdict) {
    case PortChangeVerdict::Apply:
        break;
    case PortChangeVerdict::NotWholeNumbers:
        return "Ports must be whole numbers from 1024 to 65535";
    case PortChangeVerdict::NotDistinct:
        return "Studio, OSC control and OSC feedback ports must be different";
    case PortChangeVerdict::AlreadyActive:
        return "Network ports are already active";
    }
    // Apply leaves the switch by its break and gets this empty text.
    return {};
}

} // namespace bridge
