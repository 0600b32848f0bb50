/*
 * Runs small Python programs through the process runner and checks the outcome, exit status and
 * captured output it hands back. The cases cover heavy output on both pipes, literal arguments,
 * programs that cannot start, a time limit, death by signal and helper processes that outlive
 * their parent.
 */
#include "platform/ProcessRunner.h"

#include <gtest/gtest.h>

namespace bridge {
namespace {

using namespace std::chrono_literals;

// The extra arguments follow the code and reach it as sys.argv[1:]. The -B option stops Python
// from writing bytecode files, and without a limit the runner waits as long as the program runs.
ProcessResult runPython(std::string const& code, std::vector<std::string> extra = {},
    std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    std::vector<std::string> arguments { "-B", "-c", code };
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    PosixProcessRunner runner;
    return runner.run(BRIDGE_PYTHON3, arguments, limit);
}

TEST(ProcessRunnerTest, CapturesBothOutputsInFullWithoutDeadlock)
{
    // Both pipes fill far beyond their buffers, interleaved, so reading one at a time would stall.
    auto const result = runPython("import sys\n"
                                  "for i in range(64):\n"
                                  "    sys.stdout.write('o' * 32768); sys.stdout.flush()\n"
                                  "    sys.stderr.write('e' * 16384); sys.stderr.flush()\n"
                                  "sys.exit(3)\n");
    ASSERT_EQ(result.outcome, ProcessResult::Outcome::Exited);
    EXPECT_EQ(result.exitStatus, 3);
    // The program writes 2 MiB to standard output and 1 MiB to standard error.
    EXPECT_EQ(result.standardOutput, std::string(64 * 32768, 'o'));
    EXPECT_EQ(result.standardError, std::string(64 * 16384, 'e'));
}

TEST(ProcessRunnerTest, ArgumentsReachTheProgramLiterallyWithNoShell)
{
    // A shell would run the first, split the second, expand the third and stumble over the quotes
    // of the fourth. The empty one at the end must still arrive as an argument of its own.
    std::vector<std::string> const tricky { "$(touch /tmp/bridge-pwned)", "a b;c|d", "*", "'\"\\", "" };
    auto const result = runPython("import sys; sys.stdout.write('\\0'.join(sys.argv[1:])); "
                                  "sys.stderr.write(repr(sys.stdin.read()))",
        tricky);
    ASSERT_EQ(result.outcome, ProcessResult::Outcome::Exited);
    EXPECT_EQ(result.exitStatus, 0);
    std::string expected;
    // The arguments are joined with a NUL because no argument can contain one. It is built with a
    // count, since a "\0" literal would convert to an empty string.
    for (std::size_t i = 0; i < tricky.size(); ++i)
        expected += (i ? std::string(1, '\0') : std::string()) + tricky[i];
    EXPECT_EQ(result.standardOutput, expected);
    EXPECT_EQ(result.standardError, "''") << "standard input is empty";
}

TEST(ProcessRunnerTest, ProgramThatCannotStart)
{
    PosixProcessRunner runner;
    // In turn: a path that does not exist, a bare name, which is not looked up on the search path,
    // and a directory.
    for (std::string program : { "/nonexistent/program", "python3", "/" }) {
        SCOPED_TRACE(program);
        auto const result = runner.run(program, {}, 1s);
        EXPECT_EQ(result.outcome, ProcessResult::Outcome::CouldNotStart);
        EXPECT_NE(result.launchError.find(program), std::string::npos) << result.launchError;
    }
}

// Output read before the limit is kept. The explicit flush matters, because Python buffers output
// to a pipe and a terminated program would lose it.
TEST(ProcessRunnerTest, TimeLimitTerminatesTheProgramAndItsHelpers)
{
    // The helper inherits the pipes; the runner must not wait for it once the limit has passed.
    auto const result = runPython("import subprocess, sys, time\n"
                                  "subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(30)'])\n"
                                  "print('started', flush=True)\n"
                                  "time.sleep(30)\n",
        {}, 3s);
    EXPECT_EQ(result.outcome, ProcessResult::Outcome::TimedOut);
    EXPECT_EQ(result.standardOutput, "started\n");
}

// A program killed by a signal reports 128 plus the signal number, as shells do: 137 for SIGKILL.
TEST(ProcessRunnerTest, ExitBySignalIsNotSuccess)
{
    auto const result = runPython("import os, signal; os.kill(os.getpid(), signal.SIGKILL)");
    ASSERT_EQ(result.outcome, ProcessResult::Outcome::Exited);
    EXPECT_EQ(result.exitStatus, 128 + 9);
}

// The helper keeps both inherited pipes open for five seconds, so their end of file does not
// coincide with the exit of the program itself.
TEST(ProcessRunnerTest, HelperKeepingThePipesOpenDoesNotHoldTheResult)
{
    auto const result = runPython("import subprocess, sys\n"
                                  "subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(5)'])\n"
                                  "print('done')\n");
    ASSERT_EQ(result.outcome, ProcessResult::Outcome::Exited);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "done\n");
}

} // namespace
} // namespace bridge
