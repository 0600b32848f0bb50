/*
 * Reduces the workspace's lookup of the Viewer to yes or no, and supplies the download page and
 * the reminder rule; it keeps no state.
 */
#include "vwx/VectorworksViewerAvailability.h"

namespace bridge::VectorworksViewerAvailability {

bool isInstalled(Workspace const& workspace)
{
    return workspace.applicationLocation(kVectorworksViewerBundleIdentifier).has_value();
}

std::string downloadURL()
{
    return BRIDGE_VECTORWORKS_VIEWER_URL;
}

bool shouldShowLaunchReminder(bool isInstalled, bool isSuppressed)
{
    return !isInstalled && !isSuppressed;
}

} // namespace bridge::VectorworksViewerAvailability
