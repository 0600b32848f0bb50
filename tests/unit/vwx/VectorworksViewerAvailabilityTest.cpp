/*
 * Checks that availability is looked up in the given workspace on each call, that the launch
 * reminder appears only when the Viewer is absent and the reminder is not suppressed, and that the
 * download address uses HTTPS.
 */
#include "vwx/VectorworksViewerAvailability.h"

#include <gtest/gtest.h>

namespace bridge {
namespace {

class SwitchableWorkspace final : public Workspace {
public:
    bool installed = false;
    mutable std::string asked;

    std::optional<std::filesystem::path> applicationLocation(std::string_view bundleIdentifier) const override
    {
        asked = bundleIdentifier;
        if (!installed)
            return std::nullopt;
        return std::filesystem::path("/opt/viewer");
    }
};

TEST(VectorworksViewerAvailabilityTest, IsInstalledAsksAnewEachTime)
{
    SwitchableWorkspace workspace;
    EXPECT_FALSE(VectorworksViewerAvailability::isInstalled(workspace));
    EXPECT_EQ(workspace.asked, "net.nemetschek.vectorworks");
    // Changing the answer between two calls on the same workspace would expose a remembered first
    // result.
    workspace.installed = true;
    EXPECT_TRUE(VectorworksViewerAvailability::isInstalled(workspace));
    // This line asks the real system, so it needs a machine without the Viewer.
    EXPECT_FALSE(VectorworksViewerAvailability::isInstalled(SystemWorkspace()));
}

TEST(VectorworksViewerAvailabilityTest, ReminderOnlyWhenMissingAndNotSuppressed)
{
    struct Row {
        bool isInstalled;
        bool isSuppressed;
        bool expected;
    };
    for (auto const row : { Row { false, false, true }, Row { false, true, false }, Row { true, false, false },
             Row { true, true, false } }) {
        SCOPED_TRACE(testing::Message() << row.isInstalled << row.isSuppressed);
        EXPECT_EQ(
            VectorworksViewerAvailability::shouldShowLaunchReminder(row.isInstalled, row.isSuppressed), row.expected);
    }
}

TEST(VectorworksViewerAvailabilityTest, DownloadPageIsHTTPS)
{
    // Searching backwards from position 0 can match only at the start.
    EXPECT_EQ(VectorworksViewerAvailability::downloadURL().rfind("https://", 0), 0u);
}

} // namespace
} // namespace bridge
