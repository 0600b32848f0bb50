#pragma once

#include "LinuxSyphonRuntime.h"

#include <cstdint>
#include <string>

#include <glib.h>

namespace bridge {

/// Initialises GStreamer once for the process; false when it cannot start (its message then went to the log).
bool initialiseGStreamer(SyphonLogSink const& log);

/// The error's message, and the error freed; a text of its own when there is none.
std::string takeErrorText(GError* error);

/// The steady clock in nanoseconds, as frames are stamped when they arrive.
std::uint64_t steadyNanos();

/// Names the calling thread, so that tools and tests can tell the runtime's threads apart.
void nameCurrentThread(char const* name);

} // namespace bridge
