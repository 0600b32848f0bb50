/*
 * Builds an ordered list of framework paths from the process environment and loads the first one
 * that exports both Syphon classes. The environment lookup feeds the path list, and the
 * constructor walks that list once, logging a reason for each existing path it rejects. An
 * accepted copy sets the library handle and the path together; otherwise both keep their empty
 * defaults. The destructor closes the handle, so the library stays mapped for the object's
 * lifetime.
 */
#include "LinuxSyphonRuntime.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

namespace bridge {

namespace {

constexpr char const* kDirectoryClassSymbol = "OBJC_CLASS_$_SyphonServerDirectory";
constexpr char const* kClientClassSymbol = "OBJC_CLASS_$_SyphonMetalClient";

std::string joinPath(std::string const& folder, std::string const& component)
{
    // An empty folder adds no slash, so the result stays relative instead of pointing at the root;
    // "/opt" and "/opt/" both give "/opt/Syphon".
    if (folder.empty() || folder.back() == '/')
        return folder + component;
    return folder + "/" + component;
}

/// The file to load for a candidate: a framework folder's executable, or the path itself when it is a file.
std::optional<std::string> executableForCandidate(std::string const& path)
{
    std::error_code error;
    // A failed check also lands here, because the error_code overload returns false instead of
    // throwing; dlopen then reports the problem.
    if (!std::filesystem::is_directory(path, error))
        return path;
    // The first existing entry wins, and a dangling symbolic link counts as missing, so the search
    // moves on to the next.
    for (auto const* inner : { "Syphon", "Versions/Current/Syphon", "Versions/A/Syphon" }) {
        auto const candidate = joinPath(path, inner);
        if (std::filesystem::exists(candidate, error))
            return candidate;
    }
    return std::nullopt;
}

} // namespace

SyphonSearchEnvironment currentSyphonSearchEnvironment()
{
    SyphonSearchEnvironment environment;
    if (auto const* value = std::getenv("SYPHON_FRAMEWORK_PATH"))
        environment.frameworkPathVariable = std::string(value);
    // An unset or empty HOME falls back to the user's password entry; if that fails too, homePath
    // stays empty.
    if (auto const* home = std::getenv("HOME"); home && *home) {
        environment.homePath = home;
    } else if (auto const* entry = getpwuid(getuid()); entry && entry->pw_dir) {
        environment.homePath = entry->pw_dir;
    }
    return environment;
}

std::vector<std::string> syphonCandidatePaths(SyphonSearchEnvironment const& environment)
{
    std::vector<std::string> candidates;
    if (environment.frameworkPathVariable && !environment.frameworkPathVariable->empty())
        candidates.push_back(*environment.frameworkPathVariable);
    if (!environment.privateFrameworksPath.empty())
        candidates.push_back(joinPath(environment.privateFrameworksPath, "Syphon.framework"));
    candidates.emplace_back("/Applications/Orvando5.app/Contents/Frameworks/Syphon.framework");
    candidates.emplace_back("/Applications/Orvando 5.app/Contents/Frameworks/Syphon.framework");
    candidates.emplace_back("/Library/Frameworks/Syphon.framework");
    candidates.push_back(joinPath(environment.homePath, "Library/Frameworks/Syphon.framework"));
    return candidates;
}

void logSyphonLineToStandardError(std::string const& line)
{
    std::cerr << line << std::endl;
}

LinuxSyphonRuntime::LinuxSyphonRuntime(std::vector<std::string> candidates, SyphonLogSink log)
{
    // Calling an empty std::function throws, so an empty sink is replaced before the search can
    // log.
    loadFramework(candidates, log ? log : SyphonLogSink(logSyphonLineToStandardError));
}

LinuxSyphonRuntime::~LinuxSyphonRuntime()
{
    disconnectAll();
    if (m_library)
        dlclose(m_library);
}

void LinuxSyphonRuntime::loadFramework(std::vector<std::string> const& candidates, SyphonLogSink const& log)
{
    for (auto const& path : candidates) {
        std::error_code error;
        if (path.empty() || !std::filesystem::exists(path, error))
            continue;
        auto const executable = executableForCandidate(path);
        // RTLD_NOW makes unresolved functions fail here rather than at a later call; RTLD_LOCAL
        // keeps the library's symbols out of later lookups.
        void* library = executable ? dlopen(executable->c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (!library) {
            std::string reason = "the bundle has no executable";
            if (executable) {
                // Read before any other dl call, which could replace or clear the message.
                auto const* text = dlerror();
                reason = text ? text : "unknown error";
            }
            log("Syphon framework could not load from " + path + ": " + reason);
            continue;
        }
        bool const hasDirectory = dlsym(library, kDirectoryClassSymbol) != nullptr;
        bool const hasClient = dlsym(library, kClientClassSymbol) != nullptr;
        if (!hasDirectory || !hasClient) {
            log("Syphon loaded from " + path + " but runtime classes were unavailable (directory="
                + (hasDirectory ? "SyphonServerDirectory" : "(null)")
                + " client=" + (hasClient ? "SyphonMetalClient" : "(null)") + ")");
            // Rejected copies are closed here because the destructor only knows m_library.
            dlclose(library);
            continue;
        }
        // Both classes are there, but without an Objective-C runtime no shared directory can be obtained:
        // the copy counts as loaded (its path is kept, the search stops) and the runtime stays unavailable.
        m_library = library;
        m_frameworkPath = path;
        return;
    }
}

} // namespace bridge
