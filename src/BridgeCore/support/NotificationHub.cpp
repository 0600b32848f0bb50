#include "NotificationHub.h"

#include <vector>

namespace bridge {

NotificationHub::NotificationHub(MainQueue mainQueue)
    : m_mainQueue(std::move(mainQueue))
{
}

NotificationHub::Token NotificationHub::addObserver(std::string name, Work observer)
{
    std::lock_guard lock(*m_mutex);
    auto const token = m_nextToken++;
    m_observers.emplace(token, Registration { std::move(name), std::move(observer) });
    return token;
}

void NotificationHub::removeObserver(Token token)
{
    std::lock_guard lock(*m_mutex);
    m_observers.erase(token);
}

void NotificationHub::post(std::string_view name)
{
    if (!m_mainQueue) {
        deliver(std::string(name));
        return;
    }
    m_mainQueue([this, name = std::string(name)] { deliver(name); });
}

void NotificationHub::deliver(std::string const& name)
{
    std::vector<Work> observers;
    {
        std::lock_guard lock(*m_mutex);
        for (auto const& [token, registration] : m_observers) {
            if (registration.name == name)
                observers.push_back(registration.observer);
        }
    }
    // Called outside the lock, so an observer may add or remove observers.
    for (auto const& observer : observers)
        observer();
}

} // namespace bridge
