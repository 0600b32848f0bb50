#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace bridge {

/// A named thread running one io_context: work posted to it runs one item at a time, in order.
/// The thread keeps the context alive itself, so the queue may be destroyed from inside its own work:
/// the destructor then detaches instead of joining, and the thread ends after the current item.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(SerialQueue const&) = delete;
    SerialQueue& operator=(SerialQueue const&) = delete;

    std::string const& label() const { return m_label; }
    asio::any_io_executor executor() const { return m_state->context.get_executor(); }
    asio::io_context& context() const { return m_state->context; }
    bool isCurrent() const noexcept;

    template<typename Work> void async(Work&& work) { asio::post(m_state->context, std::forward<Work>(work)); }

    /// Runs the work on the queue and waits for it; runs it in place when already on the queue.
    template<typename Work> auto sync(Work&& work) -> decltype(work())
    {
        if (isCurrent() || m_state->context.stopped())
            return work();
        std::packaged_task<decltype(work())()> task(std::forward<Work>(work));
        auto result = task.get_future();
        auto const state = m_state;
        asio::post(state->context, [&task] { task(); });
        return result.get();
    }

private:
    struct State {
        asio::io_context context { 1 };
        std::thread::id threadID;
    };

    std::string m_label;
    std::shared_ptr<State> m_state;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    std::thread m_thread;
};

/// The thread name the system shows (15 characters at most): the label's last two dotted parts.
std::string threadNameForLabel(std::string const& label);

} // namespace bridge
