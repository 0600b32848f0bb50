#include "SerialQueue.h"

#include <cstdio>
#include <exception>
#include <string_view>

#include <pthread.h>

namespace bridge {

std::string threadNameForLabel(std::string const& label)
{
    constexpr std::size_t kMaxLength = 15;
    std::string_view name = label;
    auto const last = name.rfind('.');
    if (last != std::string_view::npos && last > 0) {
        auto const previous = name.rfind('.', last - 1);
        auto const lastTwo = name.substr(previous == std::string_view::npos ? 0 : previous + 1);
        name = lastTwo.size() <= kMaxLength ? lastTwo : name.substr(last + 1);
    }
    if (name.size() > kMaxLength) {
        auto const wordEnd = name.substr(0, kMaxLength + 1).find_last_of("-_");
        name = name.substr(0, wordEnd == std::string_view::npos || wordEnd == 0 ? kMaxLength : wordEnd);
    }
    return std::string(name);
}

SerialQueue::SerialQueue(std::string label)
    : m_label(std::move(label))
    , m_state(std::make_shared<State>())
{
    m_work.emplace(m_state->context.get_executor());
    std::promise<void> started;
    auto startedFuture = started.get_future();
    m_thread = std::thread([state = m_state, label = m_label, &started] {
        pthread_setname_np(pthread_self(), threadNameForLabel(label).c_str());
        state->threadID = std::this_thread::get_id();
        started.set_value();
        for (;;) {
            // Work must not throw; if some does anyway, the queue says so and keeps serving the rest.
            try {
                state->context.run();
                break;
            } catch (std::exception const& error) {
                std::fprintf(
                    stderr, "%s: a task ended with an exception and was dropped: %s\n", label.c_str(), error.what());
            } catch (...) {
                std::fprintf(stderr, "%s: a task ended with an exception and was dropped\n", label.c_str());
            }
        }
    });
    startedFuture.wait();
}

SerialQueue::~SerialQueue() noexcept
{
    m_work.reset();
    if (isCurrent()) {
        m_state->context.stop();
        m_thread.detach();
        return;
    }
    // What was posted before runs first, so an owner's destructor can post its teardown instead of waiting for it.
    // Timers and reads still pending are dropped with the context.
    asio::post(m_state->context, [context = &m_state->context] { context->stop(); });
    m_thread.join();
}

bool SerialQueue::isCurrent() const noexcept
{
    return std::this_thread::get_id() == m_state->threadID;
}

} // namespace bridge
