#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace bridge {

inline constexpr std::string_view kShowBridgeWindowNotification = "OrvandoRuvozeShowBridgeWindow";
inline constexpr std::string_view kOpenFullscreenOutputNotification = "OrvandoRuvozeOpenFullscreenOutput";
inline constexpr std::string_view kCloseFullscreenOutputNotification = "OrvandoRuvozeCloseFullscreenOutput";

/// Names to observers, delivered on the main queue. Posting never waits for the observers.
class NotificationHub {
public:
    using Work = std::function<void()>;
    using MainQueue = std::function<void(Work)>;
    using Token = std::uint64_t;

    /// `mainQueue` schedules work on the main thread; without one, observers run where `post` is called.
    explicit NotificationHub(MainQueue mainQueue = {});

    Token addObserver(std::string name, Work observer);
    void removeObserver(Token token);

    /// Schedules the posting of `name` on the main queue and returns at once.
    void post(std::string_view name);

private:
    void deliver(std::string const& name);

    struct Registration {
        std::string name;
        Work observer;
    };

    MainQueue m_mainQueue;
    std::shared_ptr<std::mutex> m_mutex = std::make_shared<std::mutex>();
    std::map<Token, Registration> m_observers;
    Token m_nextToken = 1;
};

} // namespace bridge
