/*
 * Checks the framework search order, the log written while loading fails, and the fake runtime
 * used in place of the real one. The Linux tests build real files in a temporary folder, hand
 * their paths to the runtime's constructor and compare the collected log lines. The fake test
 * needs no files: a directory object publishes sources and textures, and a runtime made from it
 * sees them, so both sides share one state.
 */
#include "FakeSyphonRuntime.h"
#include "LinuxSyphonRuntime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

using namespace bridge;

namespace {

// The last entry depends on the home folder, so tests comparing with this list must set homePath
// to "/home/show".
std::vector<std::string> const kFixedCandidates = {
    "/Applications/Orvando5.app/Contents/Frameworks/Syphon.framework",
    "/Applications/Orvando 5.app/Contents/Frameworks/Syphon.framework",
    "/Library/Frameworks/Syphon.framework",
    "/home/show/Library/Frameworks/Syphon.framework",
};

// Puts the given paths before the fixed ones, because a configured location has to win over the
// standard folders.
std::vector<std::string> withFirst(std::vector<std::string> const& first)
{
    auto list = first;
    list.insert(list.end(), kFixedCandidates.begin(), kFixedCandidates.end());
    return list;
}

/// A folder of its own under the system's temporary folder, removed again at the end of the test.
class TemporaryFolder {
public:
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
    // is stored only after the call. On failure the constructor throws, and the destructor does
    // not run.
    TemporaryFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "syphon-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp");
        m_path = pattern;
    }
    ~TemporaryFolder() { std::filesystem::remove_all(m_path); }
    // A copy would remove the same folder a second time, and too early for the other owner.
    TemporaryFolder(TemporaryFolder const&) = delete;
    TemporaryFolder& operator=(TemporaryFolder const&) = delete;
    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

/// The path of a shared object that certainly loads: the C++ runtime this test runs on.
std::string loadableLibraryPath()
{
    // dladdr maps the address of a function to the file of the object that contains it. An empty
    // result means the lookup failed, which the caller must check.
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&std::terminate), &info) == 0 || !info.dli_fname)
        return {};
    return info.dli_fname;
}

std::string const kGarbageText = "not a shared object\n";

void writeFile(std::filesystem::path const& path, std::string const& text)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // text is on disk before anything loads the file.
    std::ofstream(path) << text;
}

} // namespace

TEST(SyphonRuntime, CandidatesInTheSearchOrder)
{
    SyphonSearchEnvironment environment;
    environment.homePath = "/home/show";
    EXPECT_EQ(syphonCandidatePaths(environment), kFixedCandidates);

    environment.frameworkPathVariable = "";
    EXPECT_EQ(syphonCandidatePaths(environment), kFixedCandidates) << "an empty variable is ignored";

    environment.frameworkPathVariable = "/opt/Syphon.framework";
    EXPECT_EQ(syphonCandidatePaths(environment), withFirst({ "/opt/Syphon.framework" }));

    environment.privateFrameworksPath = "/opt/bridge/Frameworks";
    EXPECT_EQ(syphonCandidatePaths(environment),
        withFirst({ "/opt/Syphon.framework", "/opt/bridge/Frameworks/Syphon.framework" }));
}

TEST(SyphonRuntime, LinuxRuntimeLogsWhatItCouldNotLoadAndIsNeverAvailable)
{
    TemporaryFolder folder;
    auto const framework = folder.path() / "Syphon.framework";
    std::filesystem::create_directory(framework);
    writeFile(framework / "Syphon", kGarbageText);
    auto const emptyFramework = folder.path() / "Empty.framework";
    std::filesystem::create_directory(emptyFramework);
    auto const library = loadableLibraryPath();
    ASSERT_FALSE(library.empty());

    // Declared before the runtime because the callback keeps a reference to it; the runtime is
    // destroyed first.
    std::vector<std::string> lines;
    LinuxSyphonRuntime runtime(
        { (folder.path() / "missing").string(), framework.string(), emptyFramework.string(), library },
        [&lines](std::string const& line) { lines.push_back(line); });

    // Four paths give three lines: garbage text, a folder without a binary, and a library that
    // loads but has no Syphon classes. The order follows the list.
    ASSERT_EQ(lines.size(), 3u) << "a missing path is skipped silently";
    // Searching backwards from position 0 tests for a prefix. The loader's own message after it
    // varies between systems, so the next check only asks that some text follows.
    EXPECT_EQ(lines[0].rfind("Syphon framework could not load from " + framework.string() + ": ", 0), 0u) << lines[0];
    EXPECT_GT(lines[0].size(), ("Syphon framework could not load from " + framework.string() + ": ").size());
    EXPECT_EQ(lines[1].rfind("Syphon framework could not load from " + emptyFramework.string() + ": ", 0), 0u);
    EXPECT_EQ(lines[2],
        "Syphon loaded from " + library + " but runtime classes were unavailable (directory=(null) client=(null))");

    // After only failed candidates each query gives an empty answer, and disconnecting is allowed
    // although nothing was ever connected.
    EXPECT_FALSE(runtime.isAvailable());
    EXPECT_EQ(runtime.frameworkPath(), "");
    EXPECT_TRUE(runtime.availableSources().empty());
    EXPECT_FALSE(runtime.descriptionForSourceID("any"));
    EXPECT_FALSE(runtime.connectSourceID("any"));
    EXPECT_FALSE(runtime.latestTextureForSourceID("any"));
    runtime.disconnectSourceID("any");
    runtime.disconnectAll();
}

TEST(FakeSyphonRuntime, ConnectsOnDemandAndHandsOutTheNewestTexture)
{
    auto const directory = FakeSyphonDirectory::create();
    auto const runtime = directory->makeRuntime();
    directory->publish("uuid-1", "Main", "Orvando");
    auto const texture = std::make_shared<CPUTexture const>(CPUTexture::filled(4, 4, 1, 2, 3, 255));
    directory->setTexture("uuid-1", texture);

    EXPECT_TRUE(runtime->isAvailable());
    ASSERT_EQ(runtime->availableSources().size(), 1u);
    EXPECT_EQ(runtime->availableSources()[0], (SyphonSourceRecord { "uuid-1", "Main", "Orvando" }));
    EXPECT_EQ(runtime->descriptionForSourceID("uuid-1")->id, "uuid-1");

    EXPECT_EQ(runtime->latestTextureForSourceID("uuid-1"), texture) << "connects and returns in the same call";
    EXPECT_EQ(directory->connectedClients(), std::set<std::string> { "uuid-1" });
    // An unknown source can be neither connected nor disconnected, and trying both leaves the
    // existing client in place.
    EXPECT_FALSE(runtime->connectSourceID("unknown"));
    runtime->disconnectSourceID("unknown");
    EXPECT_EQ(directory->connectedClients().size(), 1u);
    directory->setPaused("uuid-1", true);
    EXPECT_FALSE(runtime->latestTextureForSourceID("uuid-1"));
    runtime->disconnectSourceID("uuid-1");
    EXPECT_TRUE(directory->connectedClients().empty());
    // One texture came from the first request. The paused request returned nothing and is not
    // counted, and the count outlives the disconnect.
    EXPECT_EQ(directory->texturesDelivered("uuid-1"), 1);
}
