// Process CPU time of a started source manager with no viewer (goal: under 1% of one core), and, for comparison,
// with one viewer of the test pattern.
// Run: build/bin/bench_video_idle [seconds per measurement, default 5]
#include "ProcessCPU.h"
#include "SystemSyphonRuntime.h"
#include "video/SourceManager.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace bridge;

int main(int argc, char** argv)
{
    double seconds = 5;
    if (argc > 1)
        seconds = std::atof(argv[1]);
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: %s [seconds]\n", argv[0]);
        return 1;
    }
    auto manager = SourceManager::create(4777, "127.0.0.1", makeSystemSyphonRuntime());
    manager->start();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // past the first tick and discovery
    auto const idle = 100.0 * processCPUPerSecond(seconds);
    std::printf(
        "Source manager, no viewer:            %.3f %% of one core over %.1f s  (goal: under 1 %%)\n", idle, seconds);

    manager->activate(std::string(SourceManager::kTestSourceID));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto const watched = 100.0 * processCPUPerSecond(seconds);
    std::printf(
        "Source manager, test pattern watched: %.3f %% of one core over %.1f s  (for comparison)\n", watched, seconds);
    manager->stop();
    std::printf("Reproduce: %s %g\n", argv[0], seconds);
    return 0;
}
