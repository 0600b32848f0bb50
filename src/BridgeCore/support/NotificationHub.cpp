/*
 * Keeps observers in a locked registry and calls those registered under a posted name. Delivery
 * happens in place or as a main queue task, and both ways go through deliver.
 */
#include "NotificationHub.h"

#include <vector>

namespace bridge {

NotificationHub::NotificationHub(MainQueue mainQueue)
    : m_mainQueue(std::move(mainQueue))
{
}

NotificationHub::Token NotificationHub::addObserver(std::string name, Work observer)
{
    return m_registry->withLocked([&](Registry& registry) {
        // Tokens count up and are not reused, so an old token cannot remove a later observer. As
        // map keys they also make delivery follow the order of registration.
        auto const token = registry.nextToken++;
        registry.observers.emplace(token, Registration { std::move(name), std::move(observer) });
        return token;
    });
}

void NotificationHub::removeObserver(Token token)
{
    m_registry->withLocked([token](Registry& registry) { registry.observers.erase(token); });
}

void NotificationHub::post(std::string_view name)
{
    if (!m_mainQueue) {
        deliver(*m_registry, std::string(name));
        return;
    }
    // The task owns its copy of the name, as the caller's view may be gone by then. Observers are
    // looked up when it runs, so one added in between is called too.
    m_mainQueue([weak = std::weak_ptr(m_registry), name = std::string(name)] {
        if (auto const registry = weak.lock())
            deliver(*registry, name);
    });
}

void NotificationHub::deliver(Guarded<Registry> const& registry, std::string const& name)
{
    auto const observers = registry.withLocked([&](Registry const& locked) {
        std::vector<Work> matching;
        for (auto const& [token, registration] : locked.observers) {
            if (registration.name == name)
                matching.push_back(registration.observer);
        }
        return matching;
    });
    // Called outside the lock, so an observer may add or remove observers.
    for (auto const& observer : observers)
        observer();
}

} // namespace bridge
