#pragma once

#include "SyphonRuntime.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

/// What the framework search depends on, read from the process once (or given by a test).
struct SyphonSearchEnvironment {
    std::optional<std::string> frameworkPathVariable; // SYPHON_FRAMEWORK_PATH, if set
    std::string privateFrameworksPath; // the application's own frameworks folder; none on Linux
    std::string homePath;
};

SyphonSearchEnvironment currentSyphonSearchEnvironment();

/// The candidate list, in search order: the variable when set and not empty, the private frameworks
/// folder's copy when there is such a folder, the two Orvando application copies, the system and the user copy.
std::vector<std::string> syphonCandidatePaths(SyphonSearchEnvironment const& environment);

/// Receives each of the loader's two log lines, without a line break.
using SyphonLogSink = std::function<void(std::string const&)>;

/// Writes one line to standard error, this platform's system log.
void logSyphonLineToStandardError(std::string const& line);

/// The runtime of a platform without Syphon. It walks the candidates in order: a missing path is skipped, a
/// path that does not load as a shared object logs "Syphon framework could not load from …", one that loads but
/// lacks the two classes logs "Syphon loaded from … but runtime classes were unavailable …". A copy that has both
/// still yields no shared directory here (there is no Objective-C runtime), so the runtime is never available;
/// only `frameworkPath` would then be set.
class LinuxSyphonRuntime final : public SyphonRuntime {
public:
    explicit LinuxSyphonRuntime(std::vector<std::string> candidates, SyphonLogSink log = logSyphonLineToStandardError);
    ~LinuxSyphonRuntime() override;

    bool isAvailable() const override { return false; }
    std::string frameworkPath() const override { return m_frameworkPath; }

    std::vector<SyphonSourceRecord> availableSources() override { return {}; }
    std::optional<SyphonSourceRecord> descriptionForSourceID(std::string const&) override { return {}; }
    bool connectSourceID(std::string const&) override { return false; }
    SyphonTexture latestTextureForSourceID(std::string const&) override { return {}; }
    void disconnectSourceID(std::string const&) override { }
    void disconnectAll() override { }

private:
    void loadFramework(std::vector<std::string> const& candidates, SyphonLogSink const& log);

    std::string m_frameworkPath;
    void* m_library = nullptr;
};

} // namespace bridge
