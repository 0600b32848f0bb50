#pragma once

#include "CPUTexture.h"
#include "VideoFrame.h"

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
    /// False while the source cannot deliver: its capture failed, or started and has not yet given a frame.
    bool connected = true;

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
    /// The server's newest frame, connecting first if needed; null when there is none (always, for a runtime whose
    /// sources encode their own frames).
    virtual SyphonTexture latestTextureForSourceID(std::string const& sourceID) = 0;
    virtual void disconnectSourceID(std::string const& sourceID) = 0;
    virtual void disconnectAll() = 0;

    /// For a runtime whose sources deliver at their own pace (capture pipelines): from now on each source converts,
    /// scales and encodes its frames on a thread of its own with an encoder from `makeEncoder`, and hands each one to
    /// `frameReady` as soon as it is encoded; nothing is fetched back. Call it before the first connect. A runtime of
    /// textures ignores it.
    virtual void encodeFramesOnArrival(FrameEncoderFactory makeEncoder, FrameReadyHandler frameReady)
    {
        static_cast<void>(makeEncoder);
        static_cast<void>(frameReady);
    }
    /// For such a runtime, once a tick on the capture queue: looks after its sources' health, given the ids that
    /// somebody watches (connects those it knows, restarts a failed one). Starts and stops nothing on the caller's
    /// thread. A runtime of textures ignores it.
    virtual void superviseSources(std::vector<std::string> const& watchedIDs) { static_cast<void>(watchedIDs); }

protected:
    SyphonRuntime() = default;
    SyphonRuntime(SyphonRuntime const&) = delete;
    SyphonRuntime& operator=(SyphonRuntime const&) = delete;
};

/// One capture pipeline the user names in the settings: a display name and a description in GStreamer's launch
/// syntax, to which the runtime appends its own conversion and sink.
struct VideoPipelineSetting {
    std::string name;
    std::string launchDescription;

    friend bool operator==(VideoPipelineSetting const&, VideoPipelineSetting const&) = default;
};

} // namespace bridge
