/*
 * Finds an application in two steps: the identifier selects a list of executable names from a
 * table, and each name is then searched for in the directories of PATH. The search path comes from
 * a function, so a lookup sees its current value.
 */
#include "vwx/Workspace.h"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace bridge {

ExecutableTable const& linuxExecutableTable()
{
    static ExecutableTable const table {
        { "com.google.Chrome", { "google-chrome-stable", "google-chrome" } },
        { "com.microsoft.edgemac", { "microsoft-edge-stable", "microsoft-edge" } },
    };
    return table;
}

std::optional<std::filesystem::path> findExecutable(std::string_view name, std::string_view searchPath)
{
    // A name with a slash could lead out of the listed directory once joined to it.
    if (name.empty() || name.find('/') != std::string_view::npos)
        return std::nullopt;
    std::size_t start = 0;
    // For "/usr/bin:/bin", 13 characters long, the entries end at 8 and 13; `start` then becomes
    // 14 and the loop stops. An empty list makes one turn, whose empty entry is skipped.
    while (start <= searchPath.size()) {
        auto end = searchPath.find(':', start);
        if (end == std::string_view::npos)
            end = searchPath.size();
        auto const directory = searchPath.substr(start, end - start);
        start = end + 1;
        if (directory.empty() || directory.front() != '/')
            continue;
        auto candidate = std::filesystem::path(directory) / std::filesystem::path(name);
        struct stat info { };
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

namespace {

std::string environmentSearchPath()
{
    char const* value = std::getenv("PATH");
    return value ? value : "";
}

} // namespace

SystemWorkspace::SystemWorkspace()
    : SystemWorkspace(linuxExecutableTable(), environmentSearchPath)
{
}

SystemWorkspace::SystemWorkspace(ExecutableTable table, std::function<std::string()> searchPath)
    : m_table(std::move(table))
    , m_searchPath(std::move(searchPath))
{
}

std::optional<std::filesystem::path> SystemWorkspace::applicationLocation(std::string_view bundleIdentifier) const
{
    auto const entry = m_table.find(bundleIdentifier);
    if (entry == m_table.end())
        return std::nullopt;
    auto const searchPath = m_searchPath ? m_searchPath() : std::string();
    // Names take precedence over directories: the first name is tried along the whole path before
    // the second is tried at all.
    for (auto const& name : entry->second) {
        if (auto location = findExecutable(name, searchPath))
            return location;
    }
    return std::nullopt;
}

} // namespace bridge
