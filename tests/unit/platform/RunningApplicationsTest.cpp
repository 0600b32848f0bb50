/*
 * Starts a renamed copy of the sleep program and follows it through the running applications
 * lookup: found by its executable name, asked to terminate, then no longer listed. The test is
 * itself the parent of that process and has to reap it at the end.
 */
#include "platform/RunningApplications.h"

#include "Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program; it gives the child the environment of the test.
extern char** environ;

namespace bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RunningApplicationsTest, NothingRunsUnderTheViewersIdentifier)
{
    EXPECT_TRUE(SystemRunningApplications().runningApplications("net.nemetschek.vectorworks").empty());
}

TEST(RunningApplicationsTest, FindsTerminatesAndObservesAProcessByExecutableName)
{
    auto const folder = fs::path(::testing::TempDir()) / ("running-" + std::to_string(std::random_device {}()));
    fs::create_directories(folder);
    // The random part keeps processes of other test runs from matching the lookup.
    auto const name = "bridge-fake-app-" + std::to_string(std::random_device {}() % 100000);
    auto const program = folder / name;
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);

    std::string const seconds = "30";
    std::vector<char*> argv { const_cast<char*>(program.c_str()), const_cast<char*>(seconds.c_str()), nullptr };
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);

    SystemRunningApplications const apps(ExecutableTable { { "test.fake.app", { name } } });
    std::vector<std::shared_ptr<RunningApplication>> found;
    // The child may not yet run the copied program when posix_spawn returns, so the lookup is
    // repeated.
    testing::eventually([&] {
        found = apps.runningApplications("test.fake.app");
        return !found.empty();
    });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0]->isFinishedLaunching());
    EXPECT_FALSE(found[0]->isTerminated());

    found[0]->terminate();
    EXPECT_TRUE(testing::eventually([&] { return found[0]->isTerminated(); }))
        << "an unreaped (zombie) process counts as terminated";
    EXPECT_TRUE(apps.runningApplications("test.fake.app").empty());

    ::kill(pid, SIGKILL);
    // The SIGKILL just sent makes sure that waitpid cannot block if the process is still alive.
    // The status must nevertheless name SIGTERM, which shows that terminate() ended it.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    fs::remove_all(folder);
}

} // namespace
} // namespace bridge
