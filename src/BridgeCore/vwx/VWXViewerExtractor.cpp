/*
 * Turns drawing bytes into the JSON the Viewer's script writes, or into a failure value. `inspect`
 * drives the sequence: files go into a fresh private folder, the Viewer is started and awaited, an
 * AppleScript run makes it execute the extraction script, and the output file is read back and
 * judged. The steps depend on each other: the script holds the output path before it is written,
 * and the AppleScript runs only once a Viewer has finished launching. Quitting the Viewer and
 * deleting the folder happen however the run ends.
 */
#include "vwx/VWXViewerExtractor.h"

#include "support/FileDescriptor.h"
#include "vwx/ExtractionScript.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bridge {

namespace {

using Clock = std::chrono::steady_clock;

// Runs the action when the scope is left, by return or by exception. The deleted copy also leaves
// the class without a move, so one object runs its action exactly once.
template<typename Action> class ScopeExit {
public:
    explicit ScopeExit(Action action)
        : m_action(std::move(action))
    {
    }
    ScopeExit(ScopeExit const&) = delete;
    ScopeExit& operator=(ScopeExit const&) = delete;
    ~ScopeExit() { m_action(); }

private:
    Action m_action;
};

// Written under a temporary name and renamed, so the file appears whole or not at all; readable by the user only.
bool writeFileAtomically(std::filesystem::path const& path, void const* data, std::size_t size)
{
    // Same directory as the target, so the rename stays within one file system and can replace the
    // name in a single step.
    auto const partial = std::filesystem::path(path.native() + ".partial");
    FileDescriptor file(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // With O_EXCL an existing partial file makes the open fail; it is left alone here, since this
    // call did not create it.
    if (!file.isOpen())
        return false;
    auto const* bytes = static_cast<char const*>(data);
    std::size_t written = 0;
    bool ok = true;
    // `write` may take fewer bytes than asked: of 100 bytes it may accept 60, and the next turn
    // then offers the remaining 40 from offset 60. Empty data skips the loop and gives an empty
    // file.
    while (written < size) {
        auto const result = ::write(file.get(), bytes + written, size - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0) {
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(result);
    }
    // The close stands first so that it runs even after a failed write, and its own failure counts
    // too, because some write errors show up only then.
    ok = file.close() && ok;
    if (ok)
        ok = ::rename(partial.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(partial.c_str());
    return ok;
}

std::optional<std::vector<std::uint8_t>> readFile(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    char buffer[65536];
    // The last block is usually short, which fails the read but still leaves bytes to take, hence
    // the `gcount` test. A file of 100,000 bytes gives 65,536, then 34,464, and the third read
    // gives 0 and ends the loop.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0)
        bytes.insert(bytes.end(), buffer, buffer + file.gcount());
    if (file.bad())
        return std::nullopt;
    return bytes;
}

VWXInspectResult failure(VWXViewerExtractorError error, std::string message = {})
{
    return VWXViewerExtractorFailure { error, std::move(message) };
}

} // namespace

std::shared_ptr<VWXViewerExtractor> VWXViewerExtractor::createDefault()
{
    return create(Configuration {});
}

std::shared_ptr<VWXViewerExtractor> VWXViewerExtractor::create(Configuration configuration)
{
    if (!configuration.workspace)
        configuration.workspace = std::make_shared<SystemWorkspace>();
    if (!configuration.runningApplications)
        configuration.runningApplications = std::make_shared<SystemRunningApplications>();
    if (!configuration.processRunner)
        configuration.processRunner = std::make_shared<PosixProcessRunner>();
    // The constructor is private, so `std::make_shared` could not call it.
    return std::shared_ptr<VWXViewerExtractor>(new VWXViewerExtractor(std::move(configuration)));
}

VWXViewerExtractor::VWXViewerExtractor(Configuration configuration)
    : m_configuration(std::move(configuration))
{
}

VWXInspectResult VWXViewerExtractor::inspect(std::vector<std::uint8_t> const& vwxData) const
{
    // Checked before the clean-up below exists, so a missing Viewer costs no files and quits
    // nothing.
    if (!m_configuration.workspace->applicationLocation(m_configuration.viewerBundleIdentifier))
        return failure(VWXViewerExtractorError::ViewerNotInstalled);

    auto const work = prepareWorkFolder(vwxData);
    if (!work)
        return failure(VWXViewerExtractorError::CouldNotPrepareImport);

    // Set up only once the folder exists. It runs after the result has been built in memory, and
    // quits the Viewer first so that the drawing is not deleted while still open there.
    ScopeExit cleanUp([&] {
        quitViewer();
        std::error_code ignored;
        std::filesystem::remove_all(work->folder, ignored);
    });
    return runViewer(*work);
}

std::optional<VWXViewerExtractor::WorkFolder> VWXViewerExtractor::prepareWorkFolder(
    std::vector<std::uint8_t> const& vwxData) const
{
    auto root = m_configuration.temporaryFolder;
    if (root.empty())
        root = vwx::temporaryFolder(std::getenv("TMPDIR"));
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (error)
        return std::nullopt;

    WorkFolder work;
    work.folder = root / vwx::newWorkFolderName();
    work.drawing = work.folder / "drawing.vwx";
    work.script = work.folder / "extract.py";
    work.output = work.folder / "drawing.json";
    // A fresh folder of our own: mkdir fails rather than reuse anything already there.
    if (::mkdir(work.folder.c_str(), 0700) != 0)
        return std::nullopt;

    auto const script = vwx::filledExtractionScript(vwx::extractionScript(), work.output.native());
    if (!writeFileAtomically(work.drawing, vwxData.data(), vwxData.size())
        || !writeFileAtomically(work.script, script.data(), script.size())) {
        // The caller gets no folder to clean up in this case, so a half-filled one is removed
        // here.
        std::filesystem::remove_all(work.folder, error);
        return std::nullopt;
    }
    return work;
}

VWXInspectResult VWXViewerExtractor::runViewer(WorkFolder const& work) const
{
    auto const& identifier = m_configuration.viewerBundleIdentifier;
    // A value here is the failure itself. `-b` picks the application by identifier and `-g` keeps
    // it in the background.
    if (auto opened = runOpen({ "-g", "-b", identifier }))
        return *opened;
    if (!waitForLaunch())
        return failure(VWXViewerExtractorError::ViewerTimedOut);

    auto const mainScreen = m_configuration.mainScreenFrames ? m_configuration.mainScreenFrames() : std::nullopt;
    auto const bounds = vwx::windowBoundsText(mainScreen);
    auto const appleScript = vwx::appleScriptText(work.script, work.drawing, identifier, bounds);

    auto const run = m_configuration.processRunner->run(
        m_configuration.scriptRunnerProgram, { "-e", appleScript }, m_configuration.timeLimits.scriptRunner);
    switch (run.outcome) {
    case ProcessResult::Outcome::CouldNotStart:
        return failure(VWXViewerExtractorError::ViewerFailed, run.launchError);
    case ProcessResult::Outcome::TimedOut:
        return failure(VWXViewerExtractorError::ViewerTimedOut);
    case ProcessResult::Outcome::Exited:
        break;
    }
    if (run.exitStatus != 0)
        return failure(VWXViewerExtractorError::ViewerFailed, vwx::decodedTrimmedText(run.standardError));

    // Exit status 0 alone is not success: an output file that cannot be read arrives as nullopt
    // and is judged together with the content.
    return vwx::validatedViewerResult(readFile(work.output));
}

std::optional<VWXViewerExtractorFailure> VWXViewerExtractor::runOpen(std::vector<std::string> const& arguments) const
{
    // No time limit here; the wait for the Viewer itself is bounded in `waitForLaunch`.
    auto const run = m_configuration.processRunner->run(m_configuration.openProgram, arguments, std::nullopt);
    if (run.outcome != ProcessResult::Outcome::Exited)
        return VWXViewerExtractorFailure { VWXViewerExtractorError::ViewerFailed, run.launchError };
    if (run.exitStatus != 0)
        return VWXViewerExtractorFailure { VWXViewerExtractorError::ViewerFailed,
            vwx::decodedTrimmedText(run.standardError) };
    return std::nullopt;
}

// Polls until one instance reports that it has finished launching. With the default limits that is
// at most about 600 looks, 60,000 ms at 100 ms apart; a launch wait of zero returns false without
// looking.
bool VWXViewerExtractor::waitForLaunch() const
{
    auto const deadline = Clock::now() + m_configuration.timeLimits.launchWait;
    while (Clock::now() < deadline) {
        auto const running
            = m_configuration.runningApplications->runningApplications(m_configuration.viewerBundleIdentifier);
        if (std::any_of(running.begin(), running.end(), [](auto const& app) { return app->isFinishedLaunching(); }))
            return true;
        std::this_thread::sleep_for(m_configuration.timeLimits.pollInterval);
    }
    return false;
}

void VWXViewerExtractor::quitViewer() const
{
    // Every Viewer, including one the user opened before the import: the script drives "window 1".
    auto const running
        = m_configuration.runningApplications->runningApplications(m_configuration.viewerBundleIdentifier);
    for (auto const& app : running)
        app->terminate();
    // The wait covers the instances listed above, not ones started since. An empty list ends it at
    // the first check, and after `quitWait` the method returns even if some are still running.
    auto const deadline = Clock::now() + m_configuration.timeLimits.quitWait;
    while (Clock::now() < deadline) {
        if (std::all_of(running.begin(), running.end(), [](auto const& app) { return app->isTerminated(); }))
            return;
        std::this_thread::sleep_for(m_configuration.timeLimits.pollInterval);
    }
}

} // namespace bridge
