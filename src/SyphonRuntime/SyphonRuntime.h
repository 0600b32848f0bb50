#pragma once

#include "CPUTexture.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

/// One published server as `availableSources` lists it: the keys "id", "name" and "appName".
using SyphonSourceRecord = std::map<std::string, std::string>;

/// The framework's description of one server (its own keys, such as "SyphonServerDescriptionUUIDKey").
using SyphonServerDescription = std::map<std::string, std::string>;

/// The frame-sharing seam. The runtime has no lock: the operations that use its client table
/// (`connectSourceID`, `latestTextureForSourceID`, `disconnectSourceID`, `disconnectAll`) must run on one serial
/// queue at a time; `availableSources` and `descriptionForSourceID` only read the server directory.
/// Releasing a runtime disconnects its remaining clients.
class SyphonRuntime {
public:
    virtual ~SyphonRuntime() = default;

    /// True once a framework copy loaded and its shared server directory was obtained.
    virtual bool isAvailable() const = 0;
    /// The path of the framework copy that loaded; empty until one loads.
    virtual std::string frameworkPath() const = 0;

    virtual std::vector<SyphonSourceRecord> availableSources() = 0;
    virtual std::optional<SyphonServerDescription> descriptionForSourceID(std::string const& sourceID) = 0;
    /// Ensures a connected client for the id; true when one exists afterwards.
    virtual bool connectSourceID(std::string const& sourceID) = 0;
    /// The server's newest frame, connecting first if needed; null when there is none.
    virtual SyphonTexture latestTextureForSourceID(std::string const& sourceID) = 0;
    virtual void disconnectSourceID(std::string const& sourceID) = 0;
    virtual void disconnectAll() = 0;

protected:
    SyphonRuntime() = default;
    SyphonRuntime(SyphonRuntime const&) = delete;
    SyphonRuntime& operator=(SyphonRuntime const&) = delete;
};

/// The platform's runtime, loaded synchronously: on Linux the runtime that searches the candidate paths and is
/// never available.
std::unique_ptr<SyphonRuntime> makeSystemSyphonRuntime();

} // namespace bridge
