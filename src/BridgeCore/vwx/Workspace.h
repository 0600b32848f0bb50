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

/// The first directory of a PATH-style list holding an executable regular file of that name. Empty entries and
/// relative directories are skipped, so the current directory never supplies a program.
std::optional<std::filesystem::path> findExecutable(std::string_view name, std::string_view searchPath);

/// Locates applications by bundle identifier. Implementations must be safe to call from any thread.
class Workspace {
public:
    virtual ~Workspace() = default;
    virtual std::optional<std::filesystem::path> applicationLocation(std::string_view bundleIdentifier) const = 0;
};

/// Looks the identifier up in an executable table and searches PATH anew on every call.
class SystemWorkspace final : public Workspace {
public:
    SystemWorkspace();
    SystemWorkspace(ExecutableTable table, std::function<std::string()> searchPath);

    std::optional<std::filesystem::path> applicationLocation(std::string_view bundleIdentifier) const override;

private:
    ExecutableTable m_table;
    std::function<std::string()> m_searchPath;
};

} // namespace bridge
