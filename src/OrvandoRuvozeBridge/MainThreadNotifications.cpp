/*
 * Hands work posted to a hub to the receiver's event loop, and keeps each observer's token so that
 * the destructor can remove it.
 */
#include "MainThreadNotifications.h"

#include <QMetaObject>

#include <string>
#include <utility>

namespace bridge {

MainThreadNotifications::MainThreadNotifications(QObject* receiver)
    : m_hub(std::make_shared<NotificationHub>([guard = QPointer<QObject>(receiver)](NotificationHub::Work work) {
        // Queued, so the call returns before the work runs, even on the receiver's own thread.
        if (guard)
            QMetaObject::invokeMethod(guard.data(), std::move(work), Qt::QueuedConnection);
    }))
{
}

MainThreadNotifications::~MainThreadNotifications()
{
    for (auto const token : m_tokens)
        m_hub->removeObserver(token);
}

void MainThreadNotifications::observe(std::string_view name, std::function<void()> operation)
{
    m_tokens.push_back(m_hub->addObserver(std::string(name), std::move(operation)));
}

} // namespace bridge
