/*
 * Stores scenes and cameras in a StudioState and compares what it keeps. An accepted body is held
 * as its original bytes, with the scene's revision beside it; a camera number selects an IMAG
 * camera and no number the viewport camera. A refused body returns false and leaves the whole
 * state equal to a copy taken before.
 */
#include "studio/StudioState.h"

#include <gtest/gtest.h>

#include <string>

using namespace bridge;

namespace {

std::string text(SharedBytes const& bytes)
{
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(none)");
}

} // namespace

TEST(StudioState, KeepsDocumentsByteForByte)
{
    StudioState state;
    // The space after the comma would be lost if the document were written out again from its
    // parsed form.
    ASSERT_TRUE(state.storeScene(R"({"revision":7, "objects":[]})"));
    EXPECT_EQ(text(state.sceneData), R"({"revision":7, "objects":[]})");
    EXPECT_EQ(state.sceneRevision, 7u);
    ASSERT_TRUE(state.storeScene(R"({"revision":"7"})"));
    EXPECT_EQ(state.sceneRevision, std::nullopt) << "a later scene without a numeric revision clears it";

    ASSERT_TRUE(state.storeCamera(2, "[1, 2]"));
    ASSERT_TRUE(state.storeCamera(std::nullopt, R"({"fov":40})"));
    EXPECT_EQ(text(state.imagCamera(2)), "[1, 2]");
    EXPECT_EQ(text(state.imagCamera(1)), "(none)");
    EXPECT_EQ(text(state.viewportCameraData), R"({"fov":40})");
}

TEST(StudioState, ARefusedDocumentChangesNothing)
{
    StudioState state;
    ASSERT_TRUE(state.storeScene(R"({"revision":3})"));
    ASSERT_TRUE(state.storeCamera(1, "{}"));
    ASSERT_TRUE(state.storeCamera(std::nullopt, "{}"));
    state.fullscreenOutputActive = true;
    auto const before = state;

    // "[]" and "5" are valid JSON, but a scene has to be an object.
    std::string_view const notScenes[] = { "", "[]", "5", "{", R"({"revision":4} x)" };
    for (auto const body : notScenes) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(state.storeScene(body));
    }
    // Cameras are less strict than scenes: the test above stores an array, but a bare number or
    // string is refused.
    std::string_view const notCameras[] = { "", "5", "\"text\"", "[" };
    for (auto const body : notCameras) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(state.storeCamera(1, body));
        EXPECT_FALSE(state.storeCamera(std::nullopt, body));
    }
    EXPECT_EQ(state, before);
}
