#pragma once

#include <string>
#include <string_view>

namespace bridge {

enum class VWXViewerExtractorError {
    ViewerFailed,
    ViewerNotInstalled,
    CouldNotPrepareImport,
    ViewerTimedOut,
    InvalidViewerResponse,
};

/// The fixed text of each failure; for `ViewerFailed` the one shown when the Viewer gave no message of its own.
std::string_view message(VWXViewerExtractorError error);

/// One failed import. Only `ViewerFailed` carries a message: the Viewer's own text, possibly empty.
struct VWXViewerExtractorFailure {
    VWXViewerExtractorError error = VWXViewerExtractorError::ViewerFailed;
    std::string viewerMessage;

    friend bool operator==(VWXViewerExtractorFailure const&, VWXViewerExtractorFailure const&) = default;
};

/// The text the user sees (the body of the import's error reply).
std::string message(VWXViewerExtractorFailure const& failure);

} // namespace bridge
