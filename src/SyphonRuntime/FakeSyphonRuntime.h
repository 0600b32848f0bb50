#pragma once

#include "SyphonRuntime.h"
#include "support/Guarded.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace bridge {

/// The world a fake runtime sees, shared between a test and the runtimes it hands out: the published servers with
/// their newest textures, and a record of every call. Safe to use from any thread.
class FakeSyphonDirectory : public std::enable_shared_from_this<FakeSyphonDirectory> {
public:
    static std::shared_ptr<FakeSyphonDirectory> create();

    /// A runtime over this directory; it reports itself available with the given framework path.
    std::unique_ptr<SyphonRuntime> makeRuntime(
        bool available = true, std::string frameworkPath = "/Library/Frameworks/Syphon.framework");

    /// Publishes (or replaces) a server with its id, name and application name.
    void publish(std::string const& id, std::string const& name, std::string const& appName);
    /// Publishes a raw record as `availableSources` will return it (any text may be empty); replaces one with its
    /// id.
    void publishRecord(SyphonSourceRecord record);
    /// Withdraws a server; its clients stop receiving frames, as a real server's would.
    void unpublish(std::string const& id);
    /// The frame the server publishes from now on; null for none.
    void setTexture(std::string const& id, SyphonTexture texture);
    /// While paused, a server's clients receive no frame.
    void setPaused(std::string const& id, bool paused);
    /// A frame of a server whose sources encode on arrival: given, on the caller's thread, to an encoder from the
    /// runtime's factory (one per server, made on its first frame) and what it encodes to the runtime's handler.
    /// Only the test's thread may call it. Nothing happens unless a client is connected.
    void deliverFrame(std::string const& id, VideoFrame const& frame);
    /// The frames `deliverFrame` handed over encoded.
    std::int64_t framesHandedOver(std::string const& id) const;
    /// Work run at the start of every `latestTextureForSourceID` call, on the caller's thread, outside any lock.
    void setTextureRequestHook(std::function<void()> hook);

    std::int64_t connectCalls(std::string const& id) const;
    std::int64_t disconnectCalls(std::string const& id) const;
    std::int64_t disconnectAllCalls() const;
    std::int64_t availableSourcesCalls() const;
    std::int64_t textureRequests(std::string const& id) const;
    std::int64_t texturesDelivered(std::string const& id) const;
    std::set<std::string> connectedClients() const;
    /// The names of the threads that used the client table.
    std::set<std::string> clientThreadNames() const;
    /// Whether two client-table operations ever ran at the same time.
    bool sawConcurrentClientUse() const;

private:
    friend class FakeSyphonRuntime;
    FakeSyphonDirectory() = default;

    struct Server {
        SyphonSourceRecord record;
        SyphonTexture texture;
        bool paused = false;
    };

    struct State {
        std::vector<std::pair<std::string, Server>> servers; // in publication order
        std::map<std::string, std::int64_t> connectCalls;
        std::map<std::string, std::int64_t> disconnectCalls;
        std::map<std::string, std::int64_t> textureRequests;
        std::map<std::string, std::int64_t> texturesDelivered;
        std::int64_t disconnectAllCalls = 0;
        FrameEncoderFactory makeEncoder;
        FrameReadyHandler frameReady;
        std::map<std::string, std::int64_t> framesHandedOver;
        std::int64_t availableSourcesCalls = 0;
        std::function<void()> textureRequestHook;
        std::set<std::string> connectedClients;
        std::set<std::string> clientThreadNames;
        int clientUsers = 0;
        bool sawConcurrentClientUse = false;
    };

    Guarded<State> m_state;
    std::map<std::string, std::unique_ptr<FrameEncoder>> m_arrivalEncoders; // the test thread's
};

} // namespace bridge
