#pragma once

#include "services/BridgeServices.h"
#include "support/NetworkInterfaces.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

/// A bridge run unattended says in its log why it does not serve as set, and what to change where; these are the
/// lines, without the program's name in front.
std::vector<std::string> serviceProblems(
    ServicesReport const& report, ServiceSettings const& settings, std::string const& settingsLocation);

/// The window's status line after a start: "Offline Studio ready on" the interface's name, or "Could not use" it
/// when the Studio could not be served as asked.
std::string studioStatusText(ServicesReport const& report, NetworkInterfaceChoice const& chosen);

/// The window's line under the status: why a port could not be bound, in the system's words, and where the Studio is
/// still served when the services went back to the ports in force (`settings`); empty when all is bound.
std::string bindProblemText(ServicesReport const& report, ServiceSettings const& settings);

/// The line for an offline Studio folder that is missing; absent when it is there (or when no resource folder was
/// found at all, which start-up has reported already).
std::optional<std::string> webRootProblem(std::optional<std::filesystem::path> const& webRoot);

} // namespace bridge
