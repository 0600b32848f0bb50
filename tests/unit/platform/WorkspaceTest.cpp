/*
 * Puts small fake programs into temporary folders and checks which path an application identifier
 * or a program name resolves to. The identifiers are mapped to Linux program names by a table, and
 * those names are then looked for along a search path that the tests supply.
 */
#include "platform/Workspace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include <sys/stat.h>

namespace bridge {
namespace {

namespace fs = std::filesystem;

class WorkspaceTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_folder = fs::path(testing::TempDir()) / ("workspace-" + std::to_string(std::random_device {}()));
        fs::create_directories(m_folder / "first");
        fs::create_directories(m_folder / "second");
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // With executable set to false the file exists but lacks the execute bits, so a lookup has to
    // pass it over.
    fs::path program(std::string const& folder, std::string const& name, bool executable = true)
    {
        auto const path = m_folder / folder / name;
        std::ofstream(path) << "#!/bin/true\n";
        ::chmod(path.c_str(), executable ? 0755 : 0644);
        return path;
    }

    // Gives "relative:<folder>/first::<folder>/second". The relative entry and the empty one
    // between the colons are there to be skipped in every lookup that uses this path.
    std::string searchPath() const
    {
        return "relative:" + (m_folder / "first").string() + "::" + (m_folder / "second").string();
    }

    SystemWorkspace workspace() const
    {
        return SystemWorkspace(linuxExecutableTable(), [path = searchPath()] { return path; });
    }

    fs::path m_folder;
};

TEST_F(WorkspaceTest, FindsTheBrowsersByTheirLinuxNamesInPreferenceOrder)
{
    auto const ws = workspace();
    EXPECT_FALSE(ws.applicationLocation("com.google.Chrome"));
    auto const plain = program("first", "google-chrome");
    EXPECT_EQ(ws.applicationLocation("com.google.Chrome"), plain) << "nothing is cached between calls";
    auto const stable = program("second", "google-chrome-stable");
    // The program name decides before the folder does: the stable name wins from the second folder
    // although the plain name sits in the first.
    EXPECT_EQ(ws.applicationLocation("com.google.Chrome"), stable);

    program("first", "microsoft-edge", false);
    EXPECT_FALSE(ws.applicationLocation("com.microsoft.edgemac")) << "not executable";
    // The file without execute bits in the first folder does not end the search, so the one in the
    // second is found.
    auto const edge = program("second", "microsoft-edge");
    EXPECT_EQ(ws.applicationLocation("com.microsoft.edgemac"), edge);
}

TEST_F(WorkspaceTest, NoLinuxProgramAnswersToTheViewer)
{
    // These files exist and are executable, so finding nothing is down to the table and not to the
    // disk.
    for (auto name : { "vectorworks", "net.nemetschek.vectorworks", "Vectorworks Viewer" })
        program("first", name);
    EXPECT_FALSE(workspace().applicationLocation("net.nemetschek.vectorworks"));
    EXPECT_FALSE(workspace().applicationLocation("com.example.unknown"));
}

TEST_F(WorkspaceTest, SearchSkipsRelativeAndEmptyEntriesAndRejectsNamesWithSlashes)
{
    program("first", "tool");
    EXPECT_EQ(findExecutable("tool", searchPath()), m_folder / "first" / "tool");
    // An empty entry traditionally means the current directory, which would make the result depend
    // on where the program was started.
    EXPECT_FALSE(findExecutable("tool", "relative::"));
    // The file does exist at this place below the folder; the slash in the name is what gets it
    // refused.
    EXPECT_FALSE(findExecutable("first/tool", m_folder.string()));
    EXPECT_FALSE(findExecutable("", searchPath()));
    // Directories normally carry execute bits too, so a test of permissions alone would accept
    // this one.
    fs::create_directories(m_folder / "second" / "folder");
    EXPECT_FALSE(findExecutable("folder", (m_folder / "second").string())) << "a directory is not a program";
}

} // namespace
} // namespace bridge
