/*
 * Parses each posted body only to check its shape and read the revision, then keeps the raw text
 * and lets the parsed tree go. The checks come before the first assignment, so a refusal leaves
 * the earlier document in place.
 */
#include "studio/StudioState.h"

#include "studio/StudioDocument.h"

namespace bridge {

bool StudioState::storeScene(std::string_view body)
{
    auto const scene = parseStudioDocument(body);
    if (!scene || !scene->is_object())
        return false;
    sceneData = sharedBytes(body);
    // The qualifier is needed because the plain name finds the field here. A scene without a
    // usable revision clears the previous one.
    sceneRevision = bridge::sceneRevision(*scene);
    return true;
}

bool StudioState::storeCamera(std::optional<int> imagCameraID, std::string_view body)
{
    auto const camera = parseStudioDocument(body);
    if (!camera || !(camera->is_object() || camera->is_array()))
        return false;
    auto bytes = sharedBytes(body);
    if (imagCameraID)
        imagCameraData[*imagCameraID] = std::move(bytes);
    else
        viewportCameraData = std::move(bytes);
    return true;
}

SharedBytes StudioState::imagCamera(int cameraID) const
{
    auto const found = imagCameraData.find(cameraID);
    return found == imagCameraData.end() ? nullptr : found->second;
}

} // namespace bridge
