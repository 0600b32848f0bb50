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
    /// The server's newest frame, connecting first if needed; null when there is none. A runtime whose frames
    /// arrive at their own pace (a capture pipeline) returns null while no frame is newer than the last one it
    /// handed out, so that a frame is encoded once, not once per tick.
    virtual SyphonTexture latestTextureForSourceID(std::string const& sourceID) = 0;
    virtual void disconnectSourceID(std::string const& sourceID) = 0;
    virtual void disconnectAll() = 0;

    /// For a runtime whose sources deliver at their own pace: from now on every source converts, scales and encodes
    /// each frame on a thread of its own as it arrives, with an encoder from `makeEncoder`, and tells `frameReady`;
    /// `latestTextureForSourceID` then returns no textures, and `takeEncodedFrame` hands out the JPEGs. Call it
    /// before the first connect. A runtime of textures ignores it.
    virtual void encodeFramesOnArrival(FrameEncoderFactory makeEncoder, FrameReadyHandler frameReady)
    {
        static_cast<void>(makeEncoder);
        static_cast<void>(frameReady);
    }
    /// The source's newest encoded frame, once: nothing while none is newer than the one last taken. Connects on
    /// demand and watches the source's health as `latestTextureForSourceID` does; on the same queue.
    virtual std::optional<EncodedFrame> takeEncodedFrame(std::string const& sourceID)
    {
        static_cast<void>(sourceID);
        return std::nullopt;
    }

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
