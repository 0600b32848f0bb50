#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

struct ProcessResult {
    enum class Outcome {
        Exited,
        CouldNotStart,
        TimedOut,
    };

    Outcome outcome = Outcome::CouldNotStart;
    /// The exit code, or 128 + the signal number for a process ended by a signal; -1 when unknown.
    int exitStatus = -1;
    std::string standardOutput;
    std::string standardError;
    /// Why the program could not be started.
    std::string launchError;
};

/// Runs a program with an argument vector, no shell in between. Implementations must be safe to call from any
/// thread.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    /// Blocks until the program has exited and both of its outputs are read to the end. With a time limit, a
    /// program still running when it passes is terminated and the result says TimedOut.
    virtual ProcessResult run(std::string const& program, std::vector<std::string> const& arguments,
        std::optional<std::chrono::milliseconds> timeLimit)
        = 0;
};

/// posix_spawn with pipes for standard output and standard error and /dev/null as standard input. The program is
/// given by its full path and is not searched for. It runs in a process group of its own, so a time limit ends the
/// helpers it started too.
class PosixProcessRunner final : public ProcessRunner {
public:
    ProcessResult run(std::string const& program, std::vector<std::string> const& arguments,
        std::optional<std::chrono::milliseconds> timeLimit) override;
};

} // namespace bridge
