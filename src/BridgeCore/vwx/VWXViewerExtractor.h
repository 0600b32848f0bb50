#pragma once

#include "platform/ProcessRunner.h"
#include "platform/RunningApplications.h"
#include "platform/Workspace.h"
#include "vwx/VWXImportSteps.h"
#include "vwx/VWXViewerExtractorError.h"
#include "vwx/VectorworksViewerAvailability.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

struct VWXTimeLimits {
    std::chrono::milliseconds launchWait { 60'000 };
    std::chrono::milliseconds scriptRunner { 900'000 };
    std::chrono::milliseconds quitWait { 15'000 };
    std::chrono::milliseconds pollInterval { 100 };
};

/// Imports a .vwx drawing by having the Vectorworks Viewer open it and run the extraction script.
class VWXViewerExtractor {
public:
    struct Configuration {
        std::string viewerBundleIdentifier = std::string(kVectorworksViewerBundleIdentifier);
        std::shared_ptr<Workspace const> workspace;
        std::shared_ptr<RunningApplications const> runningApplications;
        std::shared_ptr<ProcessRunner> processRunner;
        /// Absent: the window bounds are computed for a 1920 x 1080 screen.
        MainScreenFramesProvider mainScreenFrames;
        /// Where work folders are made; empty: the per-user temporary folder, looked up on each import.
        std::filesystem::path temporaryFolder;
        VWXTimeLimits timeLimits;
        std::string openProgram = "/usr/bin/open";
        std::string scriptRunnerProgram = "/usr/bin/osascript";
    };

    /// The Viewer's bundle identifier and this system's own platform layers, with no main-screen information.
    static std::shared_ptr<VWXViewerExtractor> createDefault();
    /// Missing platform layers are replaced by the system ones.
    static std::shared_ptr<VWXViewerExtractor> create(Configuration configuration);

    /// Blocks until the Viewer has finished (minutes for a large drawing); safe to call from any thread, though
    /// imports must not overlap, since each one quits every running Viewer.
    VWXInspectResult inspect(std::vector<std::uint8_t> const& vwxData) const;

    std::string const& viewerBundleIdentifier() const { return m_configuration.viewerBundleIdentifier; }

private:
    struct WorkFolder {
        std::filesystem::path folder;
        std::filesystem::path drawing;
        std::filesystem::path script;
        std::filesystem::path output;
    };

    explicit VWXViewerExtractor(Configuration configuration);

    std::optional<WorkFolder> prepareWorkFolder(std::vector<std::uint8_t> const& vwxData) const;
    VWXInspectResult runViewer(WorkFolder const& work) const;
    std::optional<VWXViewerExtractorFailure> runOpen(std::vector<std::string> const& arguments) const;
    bool waitForLaunch() const;
    void quitViewer() const;

    Configuration m_configuration;
};

} // namespace bridge
