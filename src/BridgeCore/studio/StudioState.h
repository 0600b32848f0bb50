#pragma once

#include "http/Reply.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace bridge {

/// What the Studio's pages share through the bridge: the scene with its revision, the cameras and the
/// fullscreen flag. Documents are kept byte for byte; a refused document changes nothing.
struct StudioState {
    SharedBytes sceneData;
    std::optional<std::uint64_t> sceneRevision;
    std::map<int, SharedBytes> imagCameraData;
    SharedBytes viewportCameraData;
    bool fullscreenOutputActive = false;

    /// Keeps a scene that is a JSON object, and its revision; false for any other body.
    [[nodiscard]] bool storeScene(std::string_view body);
    /// Keeps a camera that is a JSON object or array: an imag camera by its id, the viewport camera without one.
    [[nodiscard]] bool storeCamera(std::optional<int> imagCameraID, std::string_view body);
    /// The imag camera stored under the id; none when nothing is.
    SharedBytes imagCamera(int cameraID) const;

    friend bool operator==(StudioState const&, StudioState const&) = default;
};

} // namespace bridge
