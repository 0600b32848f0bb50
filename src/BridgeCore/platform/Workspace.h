#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

/// Bundle identifier -> the Linux executable names that stand in for that application, most preferred first.
using ExecutableTable = std::map<std::string, std::vector<std::string>, std::less<>>;

/// The applications this system knows on Linux. No Linux program answers to the Vectorworks Viewer's identifier.
ExecutableTable const& linuxExecutableTable();

/// Bundle identifier -> the Flatpak application ids that stand in for that application, most preferred first.
using FlatpakTable = std::map<std::string, std::vector<std::string>, std::less<>>;

/// The browsers that are also published as Flatpaks.
FlatpakTable const& linuxFlatpakTable();

/// The Flatpak installations of this user, the user's own first: $FLATPAK_USER_DIR (else $XDG_DATA_HOME/flatpak,
/// else ~/.local/share/flatpak), then $FLATPAK_SYSTEM_DIR (else /var/lib/flatpak), as flatpak itself reads them.
std::vector<std::filesystem::path> flatpakInstallations();

/// An installed Flatpak application and the `flatpak` program that runs it (`flatpak run <appID> ...`).
struct FlatpakApplication {
    std::filesystem::path flatpak;
    std::string appID;
    friend bool operator==(FlatpakApplication const&, FlatpakApplication const&) = default;
};

/// The first directory of a PATH-style list holding an executable regular file of that name. Empty entries and
/// relative directories are skipped, so the current directory never supplies a program.
std::optional<std::filesystem::path> findExecutable(std::string_view name, std::string_view searchPath);

/// Locates applications by bundle identifier. Implementations must be safe to call from any thread.
class Workspace {
public:
    virtual ~Workspace() = default;
    virtual std::optional<std::filesystem::path> applicationLocation(std::string_view bundleIdentifier) const = 0;
    /// The Flatpak that stands in for the identifier, when one is installed and `flatpak` is there to run it.
    virtual std::optional<FlatpakApplication> flatpakApplication(std::string_view) const { return std::nullopt; }
};

/// Looks the identifier up in an executable table and searches PATH anew on every call; Flatpaks likewise in the
/// installations, where an application counts as installed when its installation exports a launcher for it.
class SystemWorkspace final : public Workspace {
public:
    SystemWorkspace();
    SystemWorkspace(ExecutableTable table, std::function<std::string()> searchPath,
        FlatpakTable flatpaks = linuxFlatpakTable(),
        std::function<std::vector<std::filesystem::path>()> installations = flatpakInstallations);

    std::optional<std::filesystem::path> applicationLocation(std::string_view bundleIdentifier) const override;
    std::optional<FlatpakApplication> flatpakApplication(std::string_view bundleIdentifier) const override;

private:
    ExecutableTable m_table;
    std::function<std::string()> m_searchPath;
    FlatpakTable m_flatpaks;
    std::function<std::vector<std::filesystem::path>()> m_installations;
};

} // namespace bridge
