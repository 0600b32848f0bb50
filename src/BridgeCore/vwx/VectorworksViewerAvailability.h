#pragma once

#include "platform/Workspace.h"

#include <string>
#include <string_view>

namespace bridge {

/// The Viewer as the workspace and the running applications know it.
inline constexpr std::string_view kVectorworksViewerBundleIdentifier = "net.nemetschek.vectorworks";

} // namespace bridge

namespace bridge::VectorworksViewerAvailability {

/// A lookup only, made anew on every call: nothing is launched and no version is compared.
bool isInstalled(Workspace const& workspace);

/// The Viewer's download page (the build setting BRIDGE_VECTORWORKS_VIEWER_URL).
std::string downloadURL();

bool shouldShowLaunchReminder(bool isInstalled, bool isSuppressed);

} // namespace bridge::VectorworksViewerAvailability
