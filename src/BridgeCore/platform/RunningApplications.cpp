/*
 * Finds the running processes of an application by scanning /proc and hands out an object for each
 * that can ask it to quit and tell whether it has ended. A bundle identifier is looked up in a
 * table of executable names, which are compared with the names each process goes by. Each object
 * keeps a pid together with the process start time and reads /proc afresh on every query, so it
 * holds nothing open and needs no updates.
 */
#include "platform/RunningApplications.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <signal.h>
#include <sys/types.h>

namespace bridge {

namespace {

struct ProcessState {
    char state = '?';
    unsigned long long startTime = 0;
};

// Field 3 of /proc/<pid>/stat is the state, field 22 the start time; the command name before them may hold
// spaces and parentheses, so parsing starts after its last closing parenthesis.
std::optional<ProcessState> readProcessState(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line))
        return std::nullopt;
    // In "42 (my (app)) S 1 ..." the first closing parenthesis still belongs to the name; the last
    // one is directly followed by field 3.
    auto const close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    ProcessState result;
    fields >> result.state;
    std::string skipped;
    // Skips the 18 fields from 4 to 21, so the next read is field 22. A line that is too short
    // leaves the stream failed, which the check below turns into no result.
    for (int field = 4; field < 22 && fields; ++field)
        fields >> skipped;
    fields >> result.startTime;
    if (!fields)
        return std::nullopt;
    return result;
}

std::string baseName(std::string const& path)
{
    auto const slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives up to two names, since either source can fail: the exe link may be unreadable for another
// user's process, and for a script it names the interpreter. The command line is empty for kernel
// threads.
std::vector<std::string> processNames(std::filesystem::path const& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    auto const executable = std::filesystem::read_symlink(folder / "exe", error);
    if (!error)
        names.push_back(baseName(executable.string()));
    std::ifstream commandLine(folder / "cmdline", std::ios::binary);
    std::string first;
    // Arguments in cmdline are separated by NUL bytes, so this reads just the first one.
    if (std::getline(commandLine, first, '\0') && !first.empty())
        names.push_back(baseName(first));
    return names;
}

class ProcessApplication final : public RunningApplication {
public:
    ProcessApplication(pid_t pid, unsigned long long startTime)
        : m_pid(pid)
        , m_startTime(startTime)
    {
    }

    bool isFinishedLaunching() const override { return true; }

    void terminate() override
    {
        // The start time tells a reused process id from the process that was listed.
        if (!isTerminated())
            ::kill(m_pid, SIGTERM);
    }

    bool isTerminated() const override
    {
        auto const state = readProcessState(m_pid);
        // Ended means the entry is gone, the pid now has another start time, or the process is a
        // zombie or dead. A process listed with start time 5000 counts as ended once its pid shows
        // 9000.
        return !state || state->startTime != m_startTime || state->state == 'Z' || state->state == 'X';
    }

private:
    pid_t m_pid;
    unsigned long long m_startTime;
};

} // namespace

SystemRunningApplications::SystemRunningApplications()
    : SystemRunningApplications(linuxExecutableTable())
{
}

SystemRunningApplications::SystemRunningApplications(ExecutableTable table)
    : m_table(std::move(table))
{
}

std::vector<std::shared_ptr<RunningApplication>> SystemRunningApplications::runningApplications(
    std::string_view bundleIdentifier) const
{
    std::vector<std::shared_ptr<RunningApplication>> result;
    auto const entry = m_table.find(bundleIdentifier);
    if (entry == m_table.end())
        return result;
    auto const& wanted = entry->second;
    std::error_code error;
    // The error code overloads keep a failing scan from throwing: an unreadable /proc gives an
    // empty list, and a failure midway ends the loop with what was found so far.
    std::filesystem::directory_iterator item("/proc", error);
    for (; !error && item != std::filesystem::directory_iterator(); item.increment(error)) {
        auto const name = item->path().filename().string();
        int number = 0;
        // The whole name has to be a positive number, so "self" and "12ab" are skipped while "123"
        // is taken.
        auto const [end, failure] = std::from_chars(name.data(), name.data() + name.size(), number);
        if (failure != std::errc() || end != name.data() + name.size() || number <= 0)
            continue;
        auto const names = processNames(item->path());
        // Names must match exactly. An application running as several matching processes yields
        // one entry for each.
        bool const matches = std::any_of(names.begin(), names.end(),
            [&](std::string const& n) { return std::find(wanted.begin(), wanted.end(), n) != wanted.end(); });
        if (!matches)
            continue;
        auto const pid = static_cast<pid_t>(number);
        auto const state = readProcessState(pid);
        // A process may end between the name check and this read; it is then left out, as are
        // zombies, which still have an entry in /proc.
        if (!state || state->state == 'Z' || state->state == 'X')
            continue;
        result.push_back(std::make_shared<ProcessApplication>(pid, state->startTime));
    }
    return result;
}

} // namespace bridge
