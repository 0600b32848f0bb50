/*
 * Resolves bundle identifiers to something that can be started on Linux, either an executable on
 * the search path or an application exported by Flatpak. Two fixed tables supply the candidate
 * names, and the file system decides which of them is present. Search path and installation
 * folders come from functions called during each lookup, so results follow the current environment
 * and are not cached. An unknown identifier or no match gives an empty optional.
 */
#include "platform/Workspace.h"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace bridge {

// The function-local static is built once, on first use and thread-safely, and the reference stays
// valid until the program exits.
ExecutableTable const& linuxExecutableTable()
{
    static ExecutableTable const kTable {
        { "com.google.Chrome", { "google-chrome-stable", "google-chrome" } },
        { "com.microsoft.edgemac", { "microsoft-edge-stable", "microsoft-edge" } },
    };
    return kTable;
}

FlatpakTable const& linuxFlatpakTable()
{
    static FlatpakTable const kTable {
        { "com.google.Chrome", { "com.google.Chrome" } },
        { "com.microsoft.edgemac", { "com.microsoft.Edge" } },
        { "org.chromium.Chromium", { "org.chromium.Chromium" } },
    };
    return kTable;
}

namespace {

std::string environmentValue(char const* name)
{
    // An unset variable and an empty one both come back as "", so callers need only test for
    // emptiness.
    char const* value = std::getenv(name);
    return value ? value : "";
}

// Only absolute folders: a relative one would make the current directory decide what runs.
void appendAbsolute(std::vector<std::filesystem::path>& folders, std::filesystem::path folder)
{
    if (folder.is_absolute())
        folders.push_back(std::move(folder));
}

bool isExecutableFile(std::filesystem::path const& path)
{
    struct stat info { };
    // stat follows symbolic links, so a link to a regular file qualifies. The file type is checked
    // because directories usually carry execute permission as well.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

// The user's folder comes before the system one. The first variable that is not empty settles the
// user folder: a relative FLATPAK_USER_DIR is dropped without trying XDG_DATA_HOME or HOME.
// Whether the folders exist is not checked here.
std::vector<std::filesystem::path> flatpakInstallations()
{
    std::vector<std::filesystem::path> folders;
    if (auto const user = environmentValue("FLATPAK_USER_DIR"); !user.empty())
        appendAbsolute(folders, user);
    else if (auto const data = environmentValue("XDG_DATA_HOME"); !data.empty())
        appendAbsolute(folders, std::filesystem::path(data) / "flatpak");
    else if (auto const home = environmentValue("HOME"); !home.empty())
        appendAbsolute(folders, std::filesystem::path(home) / ".local/share/flatpak");
    auto const system = environmentValue("FLATPAK_SYSTEM_DIR");
    appendAbsolute(folders, system.empty() ? std::filesystem::path("/var/lib/flatpak") : std::filesystem::path(system));
    return folders;
}

std::optional<std::filesystem::path> findExecutable(std::string_view name, std::string_view searchPath)
{
    // A name with a slash could lead out of the searched folders, so only plain file names are
    // accepted.
    if (name.empty() || name.find('/') != std::string_view::npos)
        return std::nullopt;
    std::size_t start = 0;
    // For "/usr/bin:bin:/opt" the entries start at 0, 9 and 13, and start then becomes 18, past
    // the length of 17, which ends the loop. An empty search path makes one pass over an empty
    // entry and finds nothing.
    while (start <= searchPath.size()) {
        auto end = searchPath.find(':', start);
        if (end == std::string_view::npos)
            end = searchPath.size();
        auto const directory = searchPath.substr(start, end - start);
        start = end + 1;
        // Shells read an empty entry as the current directory; here it is skipped along with
        // relative ones.
        if (directory.empty() || directory.front() != '/')
            continue;
        auto candidate = std::filesystem::path(directory) / std::filesystem::path(name);
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

namespace {

std::string environmentSearchPath()
{
    return environmentValue("PATH");
}

} // namespace

SystemWorkspace::SystemWorkspace()
    : SystemWorkspace(linuxExecutableTable(), environmentSearchPath)
{
}

// Either function may be empty: without a search path function no executable is found, and without
// an installations function no Flatpak application is.
SystemWorkspace::SystemWorkspace(ExecutableTable table, std::function<std::string()> searchPath, FlatpakTable flatpaks,
    std::function<std::vector<std::filesystem::path>()> installations)
    : m_table(std::move(table))
    , m_searchPath(std::move(searchPath))
    , m_flatpaks(std::move(flatpaks))
    , m_installations(std::move(installations))
{
}

std::optional<std::filesystem::path> SystemWorkspace::applicationLocation(std::string_view bundleIdentifier) const
{
    auto const entry = m_table.find(bundleIdentifier);
    if (entry == m_table.end())
        return std::nullopt;
    auto const searchPath = m_searchPath ? m_searchPath() : std::string();
    // The order of names is a preference that outranks folder order: the first name is tried in
    // every folder before the second is looked for at all.
    for (auto const& name : entry->second) {
        if (auto location = findExecutable(name, searchPath))
            return location;
    }
    return std::nullopt;
}

std::optional<FlatpakApplication> SystemWorkspace::flatpakApplication(std::string_view bundleIdentifier) const
{
    auto const entry = m_flatpaks.find(bundleIdentifier);
    if (entry == m_flatpaks.end() || !m_installations)
        return std::nullopt;
    // An exported application is of use only if the flatpak program itself can be found, so that
    // is settled before any installation is examined.
    auto const flatpak = findExecutable("flatpak", m_searchPath ? m_searchPath() : std::string());
    if (!flatpak)
        return std::nullopt;
    auto const installations = m_installations();
    for (auto const& appID : entry->second) {
        for (auto const& installation : installations) {
            // Flatpak puts a launcher named after the application ID into exports/bin, for example
            // under /var/lib/flatpak, so its presence shows that the application is installed
            // there. The result carries the path of the flatpak program and the ID, not the
            // launcher's path.
            if (isExecutableFile(installation / "exports/bin" / appID))
                return FlatpakApplication { *flatpak, appID };
        }
    }
    return std::nullopt;
}

} // namespace bridge
