/*
 * Simulates a frame-sharing runtime in memory, so that a test can script servers and inspect every
 * client operation. The runtime keeps no client state of its own: each call reads or changes the
 * directory's one locked State, so runtimes over the same directory share clients and counters.
 * Frames travel two ways: pulled, when a texture request returns what setTexture stored, or
 * pushed, when deliverFrame encodes a frame and passes it to the handler. Pushing needs
 * encodeFramesOnArrival and a connected client first. Hooks, encoders and handlers are copied or
 * looked up first and run outside the lock.
 */
#include "FakeSyphonRuntime.h"

#include <algorithm>
#include <tuple>

#include <pthread.h>

namespace bridge {

namespace {

std::string currentThreadName()
{
    // Zero-filled, so that a failed lookup yields an empty name instead of stray bytes.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

} // namespace

/// The runtime over a fake directory. Its client table is the directory's, so that a test can see it.
class FakeSyphonRuntime final : public SyphonRuntime {
    using State = FakeSyphonDirectory::State;
    using Server = FakeSyphonDirectory::Server;

public:
    FakeSyphonRuntime(std::shared_ptr<FakeSyphonDirectory> directory, bool available, std::string frameworkPath)
        : m_directory(std::move(directory))
        , m_available(available)
        , m_frameworkPath(available ? std::move(frameworkPath) : std::string())
    {
    }

    // Goes through the counted call, so destroying a runtime adds one to disconnectAllCalls and
    // clears the directory's whole client table, including clients made through another runtime.
    ~FakeSyphonRuntime() override { disconnectAll(); }

    bool isAvailable() const override { return m_available; }
    std::string frameworkPath() const override { return m_frameworkPath; }

    std::vector<SyphonSourceRecord> availableSources() override
    {
        return m_directory->m_state.withLocked([&](State& state) {
            // Counted before the availability check, so calls on an unavailable runtime show up
            // too.
            ++state.availableSourcesCalls;
            std::vector<SyphonSourceRecord> records;
            if (!m_available)
                return records;
            for (auto const& [id, server] : state.servers)
                records.push_back(server.record);
            return records;
        });
    }

    std::optional<SyphonSourceRecord> descriptionForSourceID(std::string const& sourceID) override
    {
        return m_directory->m_state.withLocked([&](State const& state) -> std::optional<SyphonSourceRecord> {
            if (!m_available)
                return std::nullopt;
            auto const* server = findServer(state, sourceID);
            if (!server)
                return std::nullopt;
            return server->record;
        });
    }

    bool connectSourceID(std::string const& sourceID) override
    {
        // Made before the lock is taken and destroyed after it is released, because the mark takes
        // the same lock at both of its ends.
        ClientUse use(*m_directory);
        return m_directory->m_state.withLocked([&](State& state) {
            ++state.connectCalls[sourceID];
            return connectLocked(state, sourceID);
        });
    }

    SyphonTexture latestTextureForSourceID(std::string const& sourceID) override
    {
        ClientUse use(*m_directory);
        // The hook is copied out so that it can call the directory itself. The client mark stays
        // set while it runs: another client-table operation started meanwhile, from any thread, is
        // recorded as concurrent.
        auto const hook = m_directory->m_state.withLocked([](State const& state) { return state.textureRequestHook; });
        if (hook)
            hook();
        return m_directory->m_state.withLocked([&](State& state) -> SyphonTexture {
            ++state.textureRequests[sourceID];
            // A request connects on demand, as a first fetch would, but leaves connectCalls alone:
            // that counter shows explicit connects only.
            if (!state.connectedClients.contains(sourceID) && !connectLocked(state, sourceID))
                return {};
            auto const* server = findServer(state, sourceID);
            // A client outlives its server's withdrawal, so being connected does not prove that
            // the server is still there.
            if (!server || server->paused || !server->texture)
                return {};
            // Counts deliveries, not distinct frames: fetching one unchanged texture three times
            // adds three.
            ++state.texturesDelivered[sourceID];
            return server->texture;
        });
    }

    void encodeFramesOnArrival(FrameEncoderFactory makeEncoder, FrameReadyHandler frameReady) override
    {
        m_directory->m_state.withLocked([&](State& state) {
            state.makeEncoder = std::move(makeEncoder);
            state.frameReady = std::move(frameReady);
        });
    }

    void disconnectSourceID(std::string const& sourceID) override
    {
        ClientUse use(*m_directory);
        m_directory->m_state.withLocked([&](State& state) {
            // Counted even when no such client was connected.
            ++state.disconnectCalls[sourceID];
            state.connectedClients.erase(sourceID);
        });
    }

    void disconnectAll() override
    {
        ClientUse use(*m_directory);
        m_directory->m_state.withLocked([](State& state) {
            ++state.disconnectAllCalls;
            state.connectedClients.clear();
        });
    }

private:
    /// Marks a client-table operation for its whole length, to catch two running at once.
    class ClientUse {
    public:
        explicit ClientUse(FakeSyphonDirectory& directory)
            : m_directory(directory)
        {
            m_directory.m_state.withLocked([](State& state) {
                // The old value is tested: the first user sees 0, a second one arriving before it
                // leaves sees 1 and sets the flag. Nothing resets the flag, so a test can read it
                // after the threads are done.
                if (state.clientUsers++ > 0)
                    state.sawConcurrentClientUse = true;
                state.clientThreadNames.insert(currentThreadName());
            });
        }
        ~ClientUse()
        {
            m_directory.m_state.withLocked([](State& state) { --state.clientUsers; });
        }
        ClientUse(ClientUse const&) = delete;
        ClientUse& operator=(ClientUse const&) = delete;

    private:
        FakeSyphonDirectory& m_directory;
    };

    // The pointer leads into the servers vector, so it holds only while the caller keeps the state
    // locked; publishing or withdrawing can move the entries.
    static Server const* findServer(State const& state, std::string const& sourceID)
    {
        auto const& servers = state.servers;
        auto found
            = std::find_if(servers.begin(), servers.end(), [&](auto const& entry) { return entry.first == sourceID; });
        return found == servers.end() ? nullptr : &found->second;
    }

    bool connectLocked(State& state, std::string const& sourceID) const
    {
        // An existing client counts as connected before its server is looked up, so it stays valid
        // while the server is withdrawn and receives frames again once the id is republished with
        // a texture.
        if (state.connectedClients.contains(sourceID))
            return true;
        if (!m_available || !findServer(state, sourceID))
            return false;
        state.connectedClients.insert(sourceID);
        return true;
    }

    std::shared_ptr<FakeSyphonDirectory> m_directory;
    bool m_available;
    std::string m_frameworkPath;
};

std::shared_ptr<FakeSyphonDirectory> FakeSyphonDirectory::create()
{
    // The constructor is private, which rules out make_shared; a shared_ptr must own the directory
    // before makeRuntime can call shared_from_this.
    return std::shared_ptr<FakeSyphonDirectory>(new FakeSyphonDirectory());
}

std::unique_ptr<SyphonRuntime> FakeSyphonDirectory::makeRuntime(bool available, std::string frameworkPath)
{
    return std::make_unique<FakeSyphonRuntime>(shared_from_this(), available, std::move(frameworkPath));
}

void FakeSyphonDirectory::publish(std::string const& id, std::string const& name, std::string const& appName)
{
    publishRecord({ id, name, appName });
}

void FakeSyphonDirectory::publishRecord(SyphonSourceRecord record)
{
    m_state.withLocked([&](State& state) {
        // Copied first, since the record is moved from below while the id is still needed.
        auto const id = record.id;
        // Records with an empty id never replace one another; each is appended. A replaced server
        // keeps its place, texture and paused state, only its record changes.
        if (!id.empty()) {
            for (auto& [existingID, server] : state.servers) {
                if (existingID == id) {
                    server.record = std::move(record);
                    return;
                }
            }
        }
        state.servers.push_back({ id, Server { std::move(record), {}, false } });
    });
}

void FakeSyphonDirectory::unpublish(std::string const& id)
{
    // Connected clients are left in the table; only the server and its texture go.
    m_state.withLocked(
        [&](State& state) { std::erase_if(state.servers, [&](auto const& entry) { return entry.first == id; }); });
}

void FakeSyphonDirectory::setTexture(std::string const& id, SyphonTexture texture)
{
    m_state.withLocked([&](State& state) {
        for (auto& [existingID, server] : state.servers) {
            // Copied rather than moved, because the loop goes on and several servers may share an
            // empty id.
            if (existingID == id)
                server.texture = texture;
        }
    });
}

void FakeSyphonDirectory::deliverFrame(std::string const& id, VideoFrame const& frame)
{
    // Takes all three in one locked step, so that the factory and handler belong together.
    auto [makeEncoder, frameReady, connected] = m_state.withLocked([&](State const& state) {
        return std::tuple(state.makeEncoder, state.frameReady, state.connectedClients.contains(id));
    });
    if (!connected || !makeEncoder || !frameReady)
        return;
    // The encoder is made on the first frame and kept, as a pipeline keeps its own; called outside the lock.
    auto& encoder = m_arrivalEncoders[id];
    // A factory that gave null is asked again at the next frame, since the empty entry stays.
    if (!encoder)
        encoder = makeEncoder(id);
    auto encoded = encoder ? encoder->encode(frame) : std::nullopt;
    if (!encoded)
        return;
    // Counted before the handler runs, so a handler that reads the count finds its own frame
    // included.
    m_state.withLocked([&](State& state) { ++state.framesHandedOver[id]; });
    frameReady(id, std::move(*encoded));
}

std::int64_t FakeSyphonDirectory::framesHandedOver(std::string const& id) const
{
    return m_state.withLocked([&](State const& state) -> std::int64_t {
        auto const found = state.framesHandedOver.find(id);
        return found == state.framesHandedOver.end() ? 0 : found->second;
    });
}

void FakeSyphonDirectory::setPaused(std::string const& id, bool paused)
{
    m_state.withLocked([&](State& state) {
        for (auto& [existingID, server] : state.servers) {
            if (existingID == id)
                server.paused = paused;
        }
    });
}

void FakeSyphonDirectory::setTextureRequestHook(std::function<void()> hook)
{
    m_state.withLocked([&](State& state) { state.textureRequestHook = std::move(hook); });
}

namespace {

std::int64_t countFor(std::map<std::string, std::int64_t> const& counts, std::string const& id)
{
    // Looks up without inserting: an id that was never used reads as 0 and leaves the map
    // unchanged.
    auto found = counts.find(id);
    return found == counts.end() ? 0 : found->second;
}

} // namespace

std::int64_t FakeSyphonDirectory::connectCalls(std::string const& id) const
{
    return m_state.withLocked([&](State const& state) { return countFor(state.connectCalls, id); });
}

std::int64_t FakeSyphonDirectory::disconnectCalls(std::string const& id) const
{
    return m_state.withLocked([&](State const& state) { return countFor(state.disconnectCalls, id); });
}

std::int64_t FakeSyphonDirectory::disconnectAllCalls() const
{
    return m_state.withLocked([](State const& state) { return state.disconnectAllCalls; });
}

std::int64_t FakeSyphonDirectory::availableSourcesCalls() const
{
    return m_state.withLocked([](State const& state) { return state.availableSourcesCalls; });
}

std::int64_t FakeSyphonDirectory::textureRequests(std::string const& id) const
{
    return m_state.withLocked([&](State const& state) { return countFor(state.textureRequests, id); });
}

// Never more than textureRequests for the same id, as both rise within one locked step.
std::int64_t FakeSyphonDirectory::texturesDelivered(std::string const& id) const
{
    return m_state.withLocked([&](State const& state) { return countFor(state.texturesDelivered, id); });
}

// Returns a snapshot; later connects and disconnects do not alter it.
std::set<std::string> FakeSyphonDirectory::connectedClients() const
{
    return m_state.withLocked([](State const& state) { return state.connectedClients; });
}

std::set<std::string> FakeSyphonDirectory::clientThreadNames() const
{
    return m_state.withLocked([](State const& state) { return state.clientThreadNames; });
}

bool FakeSyphonDirectory::sawConcurrentClientUse() const
{
    return m_state.withLocked([](State const& state) { return state.sawConcurrentClientUse; });
}

} // namespace bridge
