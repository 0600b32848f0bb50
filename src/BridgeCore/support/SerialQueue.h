#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <cassert>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace bridge {

/// A named thread running one io_context: work posted to it runs one item at a time, in order.
/// The thread keeps the context alive itself, so the queue may be destroyed from inside its own work:
/// the destructor then detaches instead of joining, and the thread ends after the current item. Destroyed
/// from another thread, the queue first runs the work already posted to it, then drops its pending timers
/// and reads.
///
/// Waiting order. A thread may wait (`sync`, a future, a join) only on a queue further down this list,
/// never on one above it or beside it, so no two queues can ever wait on each other:
///
///   1. the main thread (controller, timers, window)
///   2. "studio.ruvoze.bridge.http", "studio.ruvoze.bridge.osc-feedback", "studio.ruvoze.bridge.capture",
///      "studio.ruvoze.bridge.vwx-import" (leaves: they wait on nobody; what one hands another is posted, never
///      awaited, and the HTTP queue reads the source manager and the feedback listener under their own locks)
///
/// Nothing waits on the main thread: what the HTTP queue needs from it (the screen count) is an atomic value.
/// Destructors wait on no queue but their own, and only for the work already posted to it: teardown of
/// queue-confined state is posted to that queue, or done in place when the destructor runs on it.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue() noexcept;
    SerialQueue(SerialQueue const&) = delete;
    SerialQueue& operator=(SerialQueue const&) = delete;

    std::string const& label() const { return m_label; }
    asio::any_io_executor executor() const { return m_state->context.get_executor(); }
    asio::io_context& context() const { return m_state->context; }
    bool isCurrent() const noexcept;

    /// Stops a debug build where state confined to this queue is touched from another thread.
    void assertCurrent() const noexcept { assert(isCurrent() && "queue-confined state touched off its queue"); }

    template<typename Work> void async(Work&& work)
    {
        // The work may release this queue's last owner before post() has finished signalling the context.
        auto const state = m_state;
        asio::post(state->context, std::forward<Work>(work));
    }

    /// Runs the work on the queue and waits for it; runs it in place when already on the queue. Throws
    /// std::logic_error on a queue that has stopped: the work would never run there, and running it on the
    /// caller's thread would touch the queue's state from outside.
    template<typename Work> auto sync(Work&& work) -> decltype(work())
    {
        if (isCurrent())
            return work();
        if (m_state->context.stopped())
            throw std::logic_error(m_label + ": sync on a stopped queue");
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

/// The thread name the system shows (15 characters at most): the label's last two dotted parts, or its last part
/// alone when both do not fit; a last part that is longer still is cut after a whole word ("-" or "_" ends one).
std::string threadNameForLabel(std::string const& label);

} // namespace bridge
