/*
 * Starts a program, collects its two outputs through pipes and reports how it ended, all on the
 * calling thread. One loop alternates between a non-blocking waitpid and a short poll of both
 * pipes, so neither output can fill up and stall the program while the other is being read. Setup
 * failures return early with a launch error. Once the program has started, it ends either by
 * exiting, after which the pipes are drained, or by passing the time limit, after which its group
 * is signalled and the program reaped.
 */
#include "platform/ProcessRunner.h"

#include "support/FileDescriptor.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bridge {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A helper that outlives the program may hold the pipes open; its output is not waited for beyond this.
constexpr milliseconds kLingerAfterExit { 1000 };
// Time between SIGTERM and SIGKILL, so a run that times out can return about this much later than
// its limit.
constexpr milliseconds kTerminateGrace { 2000 };
constexpr milliseconds kPollSlice { 20 };

struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};

bool openPipe(Pipe& pipe)
{
    int fds[2];
    // Close-on-exec, so programs started by other threads at the same time do not inherit these ends.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    pipe.readEnd.reset(fds[0]);
    pipe.writeEnd.reset(fds[1]);
    return true;
}

int decodedStatus(int status)
{
    // A program ended by SIGTERM (15) gives 143, the convention shells use.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Returns whether the child has been reaped, with its status.
bool reapIfExited(pid_t pid, int& exitStatus)
{
    int status = 0;
    pid_t result;
    do {
        // WNOHANG makes this return 0 while the program still runs. Once this function has
        // returned true the pid may belong to another process, so it must not be called for that
        // pid again; the loop in run guards this with its exited flag.
        result = ::waitpid(pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid) {
        exitStatus = decodedStatus(status);
        return true;
    }
    if (result < 0) {
        // Already reaped elsewhere (SIGCHLD ignored); the status is lost.
        exitStatus = -1;
        return true;
    }
    return false;
}

// Relies on prepareSpawn having made the child leader of its own group, so that -pid addresses
// that group. The second signal goes to the program itself, whichever group it is in by then. An
// early return means the program has been reaped and its status stored.
void terminateGroup(pid_t pid, int& exitStatus)
{
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    auto const giveUp = Clock::now() + kTerminateGrace;
    while (Clock::now() < giveUp) {
        if (reapIfExited(pid, exitStatus))
            return;
        ::poll(nullptr, 0, static_cast<int>(kPollSlice.count()));
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught or ignored, so a blocking wait is enough here; it is repeated only
    // when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    exitStatus = decodedStatus(status);
}

// Owns the two spawn objects. Each flag is set only after its init succeeded, because destroying
// an object that was never initialised is undefined, and the second init can fail after the first
// has worked.
struct SpawnSetup {
    posix_spawn_file_actions_t actions {};
    posix_spawnattr_t attributes {};
    bool actionsReady = false;
    bool attributesReady = false;

    SpawnSetup() = default;
    SpawnSetup(SpawnSetup const&) = delete;
    SpawnSetup& operator=(SpawnSetup const&) = delete;
    ~SpawnSetup()
    {
        if (actionsReady)
            posix_spawn_file_actions_destroy(&actions);
        if (attributesReady)
            posix_spawnattr_destroy(&attributes);
    }
};

int prepareSpawn(SpawnSetup& setup, int outputFd, int errorFd)
{
    // The posix_spawn family returns the error number instead of setting errno, so the result is
    // handed on directly.
    if (int error = posix_spawn_file_actions_init(&setup.actions))
        return error;
    setup.actionsReady = true;
    if (int error = posix_spawnattr_init(&setup.attributes))
        return error;
    setup.attributesReady = true;
    // With /dev/null as input, a program that reads gets end of file instead of waiting. The
    // copies made by dup2 lose close-on-exec, so the program keeps descriptors 1 and 2 while the
    // original pipe ends close on exec.
    int error = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!error)
        error = posix_spawn_file_actions_adddup2(&setup.actions, outputFd, STDOUT_FILENO);
    if (!error)
        error = posix_spawn_file_actions_adddup2(&setup.actions, errorFd, STDERR_FILENO);
    if (error)
        return error;
    // A clean signal state: the caller may block or ignore signals (SIGPIPE, SIGCHLD) that the program expects.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if ((error = posix_spawnattr_setsigmask(&setup.attributes, &none)))
        return error;
    if ((error = posix_spawnattr_setsigdefault(&setup.attributes, &all)))
        return error;
    // Group 0 means a new group whose id is the child's own pid, which terminateGroup depends on.
    if ((error = posix_spawnattr_setpgroup(&setup.attributes, 0)))
        return error;
    // Each attribute set above takes effect only if its flag is given here.
    return posix_spawnattr_setflags(
        &setup.attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));
}

std::string launchErrorText(std::string const& program, int error)
{
    return "Could not start " + program + ": " + std::strerror(error);
}

} // namespace

ProcessResult PosixProcessRunner::run(
    std::string const& program, std::vector<std::string> const& arguments, std::optional<milliseconds> timeLimit)
{
    ProcessResult result;
    Pipe output;
    Pipe error;
    if (!openPipe(output) || !openPipe(error)) {
        // Nothing that could change errno runs between the failed pipe2 and this line. The outcome
        // already defaults to CouldNotStart, so the early returns only fill in the text.
        result.launchError = launchErrorText(program, errno);
        return result;
    }

    SpawnSetup setup;
    if (int failure = prepareSpawn(setup, output.writeEnd.get(), error.writeEnd.get())) {
        result.launchError = launchErrorText(program, failure);
        return result;
    }

    // The vector holds bare pointers into program and arguments, which outlive the spawn call. The
    // two extra slots are for the program name in front and the null that ends the list.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // Taken before the spawn, so the time spent starting counts towards the limit.
    auto const started = Clock::now();
    pid_t pid = 0;
    if (int failure = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ)) {
        result.launchError = launchErrorText(program, failure);
        return result;
    }
    // A pipe reports end of file only when no write end is left open, so the parent has to give up
    // its own or the reads would never finish.
    output.writeEnd.reset();
    error.writeEnd.reset();

    bool const limited = timeLimit.has_value();
    auto const deadline = started + timeLimit.value_or(milliseconds::zero());
    std::array<FileDescriptor*, 2> const sources { &output.readEnd, &error.readEnd };
    std::array<std::string*, 2> const sinks { &result.standardOutput, &result.standardError };
    std::array<char, 65536> buffer;
    bool exited = false;
    Clock::time_point exitedAt;

    while (true) {
        if (!exited && reapIfExited(pid, result.exitStatus)) {
            exited = true;
            exitedAt = Clock::now();
        }
        bool const pipesOpen = sources[0]->isOpen() || sources[1]->isOpen();
        auto const now = Clock::now();
        // After the exit the loop goes on until both pipes have ended, or for one second at most.
        // If a program exits at 5 s and leaves a helper holding its output, the run returns at
        // about 6 s.
        if (exited && (!pipesOpen || now - exitedAt >= kLingerAfterExit))
            break;
        // Applies only while the program runs: one that has been reaped counts as Exited even if
        // draining goes past the deadline. On a timeout the result keeps what was read so far.
        if (!exited && limited && now >= deadline) {
            terminateGroup(pid, result.exitStatus);
            result.outcome = ProcessResult::Outcome::TimedOut;
            return result;
        }

        // Closed pipes are left out, so the polled slots are packed and which maps each slot back
        // to its source and sink.
        std::array<pollfd, 2> polled {};
        std::array<std::size_t, 2> which {};
        nfds_t count = 0;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (sources[i]->isOpen()) {
                polled[count] = pollfd { sources[i]->get(), POLLIN, 0 };
                which[count] = i;
                ++count;
            }
        }
        // Short slices: the exit of the program is noticed by waitpid, not by the pipes.
        auto slice = kPollSlice;
        // Rounded up, so 0.4 ms left becomes a 1 ms wait rather than a run of zero-length polls.
        if (limited && !exited)
            slice = std::min(slice, std::chrono::ceil<milliseconds>(deadline - now));
        int const ready = ::poll(polled.data(), count, static_cast<int>(std::max<milliseconds::rep>(slice.count(), 0)));
        // Covers both a slice that ran out and an interrupted poll. With both pipes closed, poll
        // has nothing to watch and simply sleeps for the slice until the exit is noticed.
        if (ready <= 0)
            continue;
        for (nfds_t i = 0; i < count; ++i) {
            if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            auto const index = which[i];
            // One read per ready pipe, which does not block after poll reported it. A hang-up is
            // read too, since data may still be buffered. End of file or a lasting error closes
            // the source, which takes it out of the next poll.
            auto const bytes = ::read(sources[index]->get(), buffer.data(), buffer.size());
            if (bytes > 0)
                sinks[index]->append(buffer.data(), static_cast<std::size_t>(bytes));
            else if (bytes == 0 || (errno != EINTR && errno != EAGAIN))
                sources[index]->reset();
        }
    }
    result.outcome = ProcessResult::Outcome::Exited;
    return result;
}

} // namespace bridge
