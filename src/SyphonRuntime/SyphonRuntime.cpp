/*
 * Environment, candidate paths and loading run in one call, afresh each time.
 */
#include "SyphonRuntime.h"

#include "LinuxSyphonRuntime.h"

namespace bridge {

std::unique_ptr<SyphonRuntime> makeSystemSyphonRuntime()
{
    return std::make_unique<LinuxSyphonRuntime>(syphonCandidatePaths(currentSyphonSearchEnvironment()));
}

} // namespace bridge
