#pragma once

#include "support/NotificationHub.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace bridge {

/// A notification hub whose observers run on the main thread, through the receiver's event loop, and only while
/// the receiver lives. What was observed through it is removed again when it goes; the hub itself may outlive it
/// in the servers that post to it.
class MainThreadNotifications {
public:
    explicit MainThreadNotifications(QObject* receiver);
    ~MainThreadNotifications();
    MainThreadNotifications(MainThreadNotifications const&) = delete;
    MainThreadNotifications& operator=(MainThreadNotifications const&) = delete;

    std::shared_ptr<NotificationHub> const& hub() const { return m_hub; }
    void observe(std::string_view name, std::function<void()> operation);

private:
    std::shared_ptr<NotificationHub> m_hub;
    std::vector<NotificationHub::Token> m_tokens;
};

} // namespace bridge
