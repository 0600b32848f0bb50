/*
 * Maps import failures to the text shown to the user: a fixed sentence for each error, with the
 * Viewer's own message taking precedence where there is one.
 */
#include "vwx/VWXViewerExtractorError.h"

namespace bridge {

std::string_view message(VWXViewerExtractorError error)
{
    switch (error) {
    case VWXViewerExtractorError::ViewerFailed:
        return "Vectorworks Viewer could not read the drawing.";
    case VWXViewerExtractorError::ViewerNotInstalled:
        return "Vectorworks 2026 Viewer is required for direct VWX import.";
    case VWXViewerExtractorError::CouldNotPrepareImport:
        return "The temporary VWX import could not be prepared.";
    case VWXViewerExtractorError::ViewerTimedOut:
        return "Vectorworks Viewer did not finish reading the drawing in time.";
    case VWXViewerExtractorError::InvalidViewerResponse:
        return "Vectorworks Viewer returned incomplete drawing data.";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new error lacks its text.
    return "Vectorworks Viewer could not read the drawing.";
}

std::string message(VWXViewerExtractorFailure const& failure)
{
    if (failure.error == VWXViewerExtractorError::ViewerFailed && !failure.viewerMessage.empty())
        return failure.viewerMessage;
    return std::string(message(failure.error));
}

} // namespace bridge
