#pragma once

#include <mutex>
#include <utility>

namespace bridge {

/// Binds a mutex to the data it guards, so that the data cannot be reached without the lock.
template<typename T> class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value)
        : m_value(std::move(value))
    {
    }

    template<typename Callback> decltype(auto) withLocked(Callback&& callback)
    {
        std::lock_guard lock(m_mutex);
        return std::forward<Callback>(callback)(m_value);
    }

    template<typename Callback> decltype(auto) withLocked(Callback&& callback) const
    {
        std::lock_guard lock(m_mutex);
        return std::forward<Callback>(callback)(static_cast<T const&>(m_value));
    }

    T snapshot() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    T m_value {};
};

} // namespace bridge
