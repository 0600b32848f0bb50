// ThreadSanitizer reads these when a test binary starts; they are built into the test binaries of the tsan preset
// only (tests/CMakeLists.txt).
//
// GLib's mutexes, condition variables and queues, through which GStreamer hands buffers, caps and bus messages
// between its streaming threads and ours, are built on futexes inside libraries that are not instrumented:
// ThreadSanitizer sees neither the locks nor the order they create, so every value handed over that way reads as a
// race. A race with a frame in one of these libraries is therefore suppressed; races between our own threads, which
// synchronise through the C++ library that ThreadSanitizer does see, still fail the test. The one frame of ours is
// the reader of the pipeline's bus: the message it reads was written by a streaming thread, in memory GLib
// allocated, and handed over under the bus's GLib mutex, and the writer's stack cannot be restored to match above.
extern "C" char const* __tsan_default_suppressions()
{
    return "race:bridge::GStreamerSyphonRuntime::Pipeline::problem\n"
           "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgstreamer-1.0.so\n"
           "race:libgstbase-1.0.so\n"
           "race:libgstvideo-1.0.so\n"
           "race:libgstapp-1.0.so\n";
}
