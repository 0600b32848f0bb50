#pragma once

#include "support/Guarded.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

    /// Schedules the posting of `name` on the main queue and returns at once. A delivery still queued when the
    /// hub goes away does nothing.
    void post(std::string_view name);

private:
    struct Registration {
        std::string name;
        Work observer;
    };
    struct Registry {
        std::map<Token, Registration> observers;
        Token nextToken = 1;
    };
    using SharedRegistry = std::shared_ptr<Guarded<Registry>>;

    static void deliver(Guarded<Registry> const& registry, std::string const& name);

    MainQueue m_mainQueue;
    // Shared with queued deliveries, which hold it weakly.
    SharedRegistry m_registry = std::make_shared<Guarded<Registry>>();
};

} // namespace bridge
