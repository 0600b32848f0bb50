/*
 * Exercises the order, thread and lifetime rules of SerialQueue, which runs work one item at a
 * time on its own thread over an asio context. async posts and returns, while sync waits for its
 * result and so doubles as a barrier: earlier items have finished when it returns. The tests use
 * that barrier, or promises where they need a certain moment, instead of sleeping.
 */
#include "support/SerialQueue.h"

#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace bridge;
using namespace std::chrono_literals;

TEST(SerialQueue, RunsWorkInOrderOnItsOwnThread)
{
    SerialQueue queue("studio.ruvoze.bridge.test");
    std::vector<int> order;
    for (int i = 0; i < 100; ++i)
        queue.async([&order, i] { order.push_back(i); });
    // This item is last in line, so the hundred writes are done when it returns, and order can be
    // read here without a lock.
    bool const ranOnQueue = queue.sync([&queue] { return queue.isCurrent(); });
    EXPECT_TRUE(ranOnQueue);
    EXPECT_FALSE(queue.isCurrent());
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(SerialQueue, SyncFromTheQueueItselfRunsInPlace)
{
    SerialQueue queue("studio.ruvoze.bridge.test");
    // If the inner call queued its work and waited, it would wait for the very thread it is
    // blocking.
    int const value = queue.sync([&queue] { return queue.sync([] { return 7; }); });
    EXPECT_EQ(value, 7);
}

TEST(SerialQueue, ThreadNameIsTheLabelTailInWholeWordsWithinFifteenCharacters)
{
    struct Case {
        char const* label;
        char const* name;
    };
    // Linux allows a thread name 15 characters. Leading parts go until the rest fits:
    // "bridge.capture" has 14 and stays, "bridge.osc-feedback" has 19 and loses "bridge". A last
    // part that is still too long is cut at a hyphen, or at 15 characters if it has none.
    Case const cases[] = {
        { "studio.ruvoze.bridge.http", "bridge.http" },
        { "studio.ruvoze.bridge.capture", "bridge.capture" },
        { "studio.ruvoze.bridge.osc-feedback", "osc-feedback" },
        { "studio.ruvoze.bridge.vwx-import", "vwx-import" },
        { "studio.a-very-long-queue-name", "a-very-long" },
        { "plain", "plain" },
        { "unbrokenwordlongerthanfifteen", "unbrokenwordlon" },
    };
    for (auto const& row : cases)
        EXPECT_EQ(threadNameForLabel(row.label), row.name) << row.label;
}

// Work posted to a stopped queue never runs; sync says so rather than running it on the caller's thread.
TEST(SerialQueue, SyncOnAStoppedQueueThrowsAndRunsNothing)
{
    SerialQueue queue("studio.ruvoze.bridge.test");
    queue.context().stop();
    bool ran = false;
    EXPECT_THROW(queue.sync([&ran] { ran = true; }), std::logic_error);
    EXPECT_FALSE(ran);
}

// An owner whose last reference is dropped inside its own queue's work must not deadlock by
// joining the thread it runs on.
TEST(SerialQueue, LastOwnerReleasedInsideItsOwnWork)
{
    struct Owner {
        SerialQueue queue { "studio.ruvoze.bridge.owner" };
    };
    auto owner = std::make_shared<Owner>();
    std::weak_ptr<Owner> weak = owner;
    std::promise<void> released;
    auto* queue = &owner->queue;
    queue->async([held = std::move(owner), &released]() mutable {
        // This destroys the queue on its own thread while the lambda is still running. The lambda
        // goes on to use its captures, so they must survive the queue.
        held.reset();
        released.set_value();
    });
    // The time limit turns a deadlock into a failed test.
    ASSERT_EQ(released.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(weak.expired());
}

// Destroying a queue from another thread waits for the running item and runs what was posted before it, so an
// owner's destructor can post its teardown rather than wait on the queue for it.
TEST(SerialQueue, DestroyedFromAnotherThreadRunsWhatWasPostedFirst)
{
    std::atomic<int> finished { 0 };
    std::promise<void> started;
    std::promise<void> proceed;
    {
        SerialQueue queue("studio.ruvoze.bridge.busy");
        queue.async([&, go = proceed.get_future()] {
            started.set_value();
            go.wait();
            ++finished;
        });
        for (int i = 0; i < 10; ++i)
            queue.async([&] { ++finished; });
        // Once the first item is known to be running, the other ten are surely still waiting
        // behind it. All 11 must be counted after the block, though none but the first had begun.
        started.get_future().wait();
        proceed.set_value();
    }
    EXPECT_EQ(finished.load(), 11);
}

// A timer still pending does not keep a destroyed queue's thread alive.
TEST(SerialQueue, DestroyedWithATimerPending)
{
    std::atomic<bool> fired { false };
    {
        SerialQueue queue("studio.ruvoze.bridge.timer");
        auto timer = std::make_shared<asio::steady_timer>(queue.context(), std::chrono::hours(1));
        // The handler holds the timer, which keeps it alive while the wait is pending. A cancelled
        // wait reports an error, so fired stays false whether the handler is called that way or
        // dropped.
        queue.sync([&] { timer->async_wait([&fired, timer](std::error_code error) { fired = !error; }); });
    }
    EXPECT_FALSE(fired.load());
}

TEST(SerialQueue, WorkThatThrowsIsLoggedWithTheLabelAndDoesNotStopTheQueue)
{
    struct Case {
        char const* name;
        std::function<void()> work;
        char const* expectedLog;
    };
    Case const cases[] = {
        { "StandardException", [] { throw std::runtime_error("disk gone"); },
            "studio.ruvoze.bridge.test: a task ended with an exception and was dropped: disk gone\n" },
        { "AnythingElse", [] { throw 1; },
            "studio.ruvoze.bridge.test: a task ended with an exception and was dropped\n" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        SerialQueue queue("studio.ruvoze.bridge.test");
        ::testing::internal::CaptureStderr();
        queue.async(row.work);
        // Waiting here ensures the throwing item has ended and its log line is written before the
        // captured output is read.
        int const next = queue.sync([] { return 3; });
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.expectedLog);
        EXPECT_EQ(next, 3);
        EXPECT_EQ(queue.sync([] { return 4; }), 4);
    }
}
