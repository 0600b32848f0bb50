#include "FakeSyphonRuntime.h"

#include <algorithm>

#include <pthread.h>

namespace bridge {

namespace {

std::string currentThreadName()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

} // namespace

/// The runtime over a fake directory. Its client table is the directory's, so that a test can see it.
class FakeSyphonRuntime final : public SyphonRuntime {
public:
    FakeSyphonRuntime(std::shared_ptr<FakeSyphonDirectory> directory, bool available, std::string frameworkPath)
        : m_directory(std::move(directory))
        , m_available(available)
        , m_frameworkPath(available ? std::move(frameworkPath) : std::string())
    {
    }

    ~FakeSyphonRuntime() override { disconnectAll(); }

    bool isAvailable() const override { return m_available; }
    std::string frameworkPath() const override { return m_frameworkPath; }

    std::vector<SyphonSourceRecord> availableSources() override
    {
        std::lock_guard lock(m_directory->m_mutex);
        ++m_directory->m_availableSourcesCalls;
        std::vector<SyphonSourceRecord> records;
        if (!m_available)
            return records;
        for (auto const& [id, server] : m_directory->m_servers)
            records.push_back(server.record);
        return records;
    }

    std::optional<SyphonServerDescription> descriptionForSourceID(std::string const& sourceID) override
    {
        std::lock_guard lock(m_directory->m_mutex);
        if (!m_available)
            return std::nullopt;
        auto const* server = findServer(sourceID);
        if (!server)
            return std::nullopt;
        SyphonServerDescription description;
        description["SyphonServerDescriptionUUIDKey"] = sourceID;
        if (auto name = server->record.find("name"); name != server->record.end())
            description["SyphonServerDescriptionNameKey"] = name->second;
        if (auto app = server->record.find("appName"); app != server->record.end())
            description["SyphonServerDescriptionAppNameKey"] = app->second;
        return description;
    }

    bool connectSourceID(std::string const& sourceID) override
    {
        ClientUse use(*m_directory);
        std::lock_guard lock(m_directory->m_mutex);
        ++m_directory->m_connectCalls[sourceID];
        return connectLocked(sourceID);
    }

    SyphonTexture latestTextureForSourceID(std::string const& sourceID) override
    {
        ClientUse use(*m_directory);
        auto const hook = [this] {
            std::lock_guard lock(m_directory->m_mutex);
            return m_directory->m_textureRequestHook;
        }();
        if (hook)
            hook();
        std::lock_guard lock(m_directory->m_mutex);
        ++m_directory->m_textureRequests[sourceID];
        if (!m_directory->m_connectedClients.contains(sourceID) && !connectLocked(sourceID))
            return {};
        auto const* server = findServer(sourceID);
        if (!server || server->paused || !server->texture)
            return {};
        ++m_directory->m_texturesDelivered[sourceID];
        return server->texture;
    }

    void disconnectSourceID(std::string const& sourceID) override
    {
        ClientUse use(*m_directory);
        std::lock_guard lock(m_directory->m_mutex);
        ++m_directory->m_disconnectCalls[sourceID];
        m_directory->m_connectedClients.erase(sourceID);
    }

    void disconnectAll() override
    {
        ClientUse use(*m_directory);
        std::lock_guard lock(m_directory->m_mutex);
        ++m_directory->m_disconnectAllCalls;
        m_directory->m_connectedClients.clear();
    }

private:
    /// Marks a client-table operation for its whole length, to catch two running at once.
    class ClientUse {
    public:
        explicit ClientUse(FakeSyphonDirectory& directory)
            : m_directory(directory)
        {
            std::lock_guard lock(m_directory.m_mutex);
            if (m_directory.m_clientUsers++ > 0)
                m_directory.m_sawConcurrentClientUse = true;
            m_directory.m_clientThreadNames.insert(currentThreadName());
        }
        ~ClientUse()
        {
            std::lock_guard lock(m_directory.m_mutex);
            --m_directory.m_clientUsers;
        }
        ClientUse(ClientUse const&) = delete;
        ClientUse& operator=(ClientUse const&) = delete;

    private:
        FakeSyphonDirectory& m_directory;
    };

    FakeSyphonDirectory::Server const* findServer(std::string const& sourceID) const
    {
        auto const& servers = m_directory->m_servers;
        auto found
            = std::find_if(servers.begin(), servers.end(), [&](auto const& entry) { return entry.first == sourceID; });
        return found == servers.end() ? nullptr : &found->second;
    }

    bool connectLocked(std::string const& sourceID)
    {
        if (m_directory->m_connectedClients.contains(sourceID))
            return true;
        if (!m_available || !findServer(sourceID))
            return false;
        m_directory->m_connectedClients.insert(sourceID);
        return true;
    }

    std::shared_ptr<FakeSyphonDirectory> m_directory;
    bool m_available;
    std::string m_frameworkPath;
};

std::shared_ptr<FakeSyphonDirectory> FakeSyphonDirectory::create()
{
    return std::shared_ptr<FakeSyphonDirectory>(new FakeSyphonDirectory());
}

std::unique_ptr<SyphonRuntime> FakeSyphonDirectory::makeRuntime(bool available, std::string frameworkPath)
{
    return std::make_unique<FakeSyphonRuntime>(shared_from_this(), available, std::move(frameworkPath));
}

void FakeSyphonDirectory::publish(std::string const& id, std::string const& name, std::string const& appName)
{
    publishRecord({ { "id", id }, { "name", name }, { "appName", appName } });
}

void FakeSyphonDirectory::publishRecord(SyphonSourceRecord record)
{
    std::lock_guard lock(m_mutex);
    auto const id = record.contains("id") ? record.at("id") : std::string();
    if (record.contains("id")) {
        for (auto& [existingID, server] : m_servers) {
            if (existingID == id) {
                server.record = std::move(record);
                return;
            }
        }
    }
    m_servers.push_back({ id, Server { std::move(record), {}, false } });
}

void FakeSyphonDirectory::unpublish(std::string const& id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_servers, [&](auto const& entry) { return entry.first == id; });
}

void FakeSyphonDirectory::setTexture(std::string const& id, SyphonTexture texture)
{
    std::lock_guard lock(m_mutex);
    for (auto& [existingID, server] : m_servers) {
        if (existingID == id)
            server.texture = texture;
    }
}

void FakeSyphonDirectory::setPaused(std::string const& id, bool paused)
{
    std::lock_guard lock(m_mutex);
    for (auto& [existingID, server] : m_servers) {
        if (existingID == id)
            server.paused = paused;
    }
}

void FakeSyphonDirectory::setTextureRequestHook(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_textureRequestHook = std::move(hook);
}

namespace {

std::int64_t countFor(std::map<std::string, std::int64_t> const& counts, std::string const& id)
{
    auto found = counts.find(id);
    return found == counts.end() ? 0 : found->second;
}

} // namespace

std::int64_t FakeSyphonDirectory::connectCalls(std::string const& id) const
{
    std::lock_guard lock(m_mutex);
    return countFor(m_connectCalls, id);
}

std::int64_t FakeSyphonDirectory::disconnectCalls(std::string const& id) const
{
    std::lock_guard lock(m_mutex);
    return countFor(m_disconnectCalls, id);
}

std::int64_t FakeSyphonDirectory::disconnectAllCalls() const
{
    std::lock_guard lock(m_mutex);
    return m_disconnectAllCalls;
}

std::int64_t FakeSyphonDirectory::availableSourcesCalls() const
{
    std::lock_guard lock(m_mutex);
    return m_availableSourcesCalls;
}

std::int64_t FakeSyphonDirectory::textureRequests(std::string const& id) const
{
    std::lock_guard lock(m_mutex);
    return countFor(m_textureRequests, id);
}

std::int64_t FakeSyphonDirectory::texturesDelivered(std::string const& id) const
{
    std::lock_guard lock(m_mutex);
    return countFor(m_texturesDelivered, id);
}

std::set<std::string> FakeSyphonDirectory::connectedClients() const
{
    std::lock_guard lock(m_mutex);
    return m_connectedClients;
}

std::set<std::string> FakeSyphonDirectory::clientThreadNames() const
{
    std::lock_guard lock(m_mutex);
    return m_clientThreadNames;
}

bool FakeSyphonDirectory::sawConcurrentClientUse() const
{
    std::lock_guard lock(m_mutex);
    return m_sawConcurrentClientUse;
}

} // namespace bridge
