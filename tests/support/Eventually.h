#pragma once

#include <chrono>
#include <thread>

namespace bridge::testing {

/// Polls the condition until it holds or the limit passes. The limit only bounds a failure, so it is generous:
/// work on other threads and datagrams in flight on loopback decide when the condition turns true.
template<typename Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

} // namespace bridge::testing
