#pragma once

#include "CPUTexture.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

/// One published server: its id (the server's UUID), its name and its application's name, as `availableSources`
/// lists it and `descriptionForSourceID` describes it. An empty text is one the server did not give.
struct SyphonSourceRecord {
    std::string id;
    std::string name;
    std::string appName;

    friend bool operator==(SyphonSourceRecord const&, SyphonSourceRecord const&) = default;
};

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
    virtual std::optional<SyphonSourceRecord> descriptionForSourceID(std::string const& sourceID) = 0;
    /// Ensures a connected client for the id; true when one exists afterwards.
    virtual bool connectSourceID(std::string const& sourceID) = 0;
    /// The server's newest frame, connecting first if needed; null when there is none. A runtime whose frames
    /// arrive at their own pace (a capture pipeline) returns null while no frame is newer than the last one it
    /// handed out, so that a frame is encoded once, not once per tick.
    virtual SyphonTexture latestTextureForSourceID(std::string const& sourceID) = 0;
    virtual void disconnectSourceID(std::string const& sourceID) = 0;
    virtual void disconnectAll() = 0;

protected:
    SyphonRuntime() = default;
    SyphonRuntime(SyphonRuntime const&) = delete;
    SyphonRuntime& operator=(SyphonRuntime const&) = delete;
};

/// One capture pipeline the user names in the settings: a display name and a description in GStreamer's launch
/// syntax, to which the bridge appends its own conversion and sink.
struct VideoPipelineSetting {
    std::string name;
    std::string launchDescription;

    friend bool operator==(VideoPipelineSetting const&, VideoPipelineSetting const&) = default;
};

/// The platform's runtime, loaded synchronously. On Linux the candidate paths are searched first (and their two
/// log lines written); as no frame-sharing framework can be used here, the GStreamer runtime over the capture
/// devices and the given pipelines takes over, or, when GStreamer cannot start, the runtime that is never
/// available.
std::unique_ptr<SyphonRuntime> makeSystemSyphonRuntimeWithPipelines(std::vector<VideoPipelineSetting> pipelines);

/// The same with no configured pipelines: capture devices only.
std::unique_ptr<SyphonRuntime> makeSystemSyphonRuntime();

} // namespace bridge
