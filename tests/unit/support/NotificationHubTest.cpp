/*
 * Posts notifications through a NotificationHub whose main queue is a plain vector. The hub hands
 * each delivery to the function given at construction, and the tests run the collected work by
 * hand, so they decide whether an observer is removed or the hub destroyed before it runs.
 */
#include "support/NotificationHub.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace bridge;

TEST(NotificationHub, PostsOnTheMainQueueByName)
{
    std::vector<NotificationHub::Work> mainQueue;
    NotificationHub hub([&](NotificationHub::Work work) { mainQueue.push_back(std::move(work)); });
    int shown = 0;
    int opened = 0;
    auto const token = hub.addObserver(std::string(kShowBridgeWindowNotification), [&] { ++shown; });
    hub.addObserver(std::string(kOpenFullscreenOutputNotification), [&] { ++opened; });

    hub.post(kShowBridgeWindowNotification);
    EXPECT_EQ(shown, 0) << "posting must not run observers in the poster's thread";
    ASSERT_EQ(mainQueue.size(), 1u);
    mainQueue.front()();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(opened, 0);

    hub.removeObserver(token);
    hub.post(kShowBridgeWindowNotification);
    mainQueue.back()();
    EXPECT_EQ(shown, 1);
}

TEST(NotificationHub, ADeliveryQueuedBeyondTheHubsLifeDoesNothing)
{
    // The queue and the counter are declared outside the block so that they outlive the hub; the
    // delivery left in the queue must then cope without it.
    std::vector<NotificationHub::Work> mainQueue;
    int shown = 0;
    {
        NotificationHub hub([&](NotificationHub::Work work) { mainQueue.push_back(std::move(work)); });
        hub.addObserver(std::string(kShowBridgeWindowNotification), [&] { ++shown; });
        hub.post(kShowBridgeWindowNotification);
    }
    ASSERT_EQ(mainQueue.size(), 1u);
    mainQueue.front()();
    EXPECT_EQ(shown, 0);
}
