#include "GStreamerSupport.h"

#include <chrono>
#include <mutex>

#include <gst/gst.h>
#include <pthread.h>

namespace bridge {

bool initialiseGStreamer(SyphonLogSink const& log)
{
    static std::once_flag once;
    static bool initialised = false;
    static std::string failure;
    std::call_once(once, [] {
        GError* error = nullptr;
        initialised = gst_init_check(nullptr, nullptr, &error) != FALSE;
        if (!initialised) {
            failure = takeErrorText(error);
            return;
        }
        if (error)
            g_error_free(error);
        // Streaming threads come from GLib's shared pool, which would keep finished ones waiting for the next
        // task for many seconds; here a thread ends with its pipeline.
        g_thread_pool_set_max_unused_threads(0);
    });
    if (!initialised && log)
        log("GStreamer could not start: " + failure);
    return initialised;
}

std::string takeErrorText(GError* error)
{
    std::string text = error && error->message ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

std::uint64_t steadyNanos()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void nameCurrentThread(char const* name)
{
    pthread_setname_np(pthread_self(), name);
}

} // namespace bridge
