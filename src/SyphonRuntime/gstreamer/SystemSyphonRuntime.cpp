/*
 * Chooses the runtime at startup and hands the configured pipelines and a device monitor to the
 * GStreamer one when that is chosen.
 */
#include "SystemSyphonRuntime.h"

#include "CaptureDeviceMonitor.h"
#include "GStreamerSupport.h"
#include "GStreamerSyphonRuntime.h"
#include "LinuxSyphonRuntime.h"

namespace bridge {

std::unique_ptr<SyphonRuntime> makeSystemSyphonRuntime()
{
    return makeSystemSyphonRuntimeWithPipelines({});
}

std::unique_ptr<SyphonRuntime> makeSystemSyphonRuntimeWithPipelines(std::vector<VideoPipelineSetting> pipelines)
{
    auto framework = std::make_unique<LinuxSyphonRuntime>(syphonCandidatePaths(currentSyphonSearchEnvironment()));
    // GStreamer is initialised only when the search found no usable framework. If that fails, the
    // caller still gets a runtime object, not null.
    if (framework->isAvailable() || !initialiseGStreamer(logSyphonLineToStandardError))
        return framework;
    GStreamerSyphonRuntime::Options options;
    options.pipelines = std::move(pipelines);
    options.deviceMonitor = makeGStreamerDeviceMonitor();
    return std::make_unique<GStreamerSyphonRuntime>(std::move(options));
}

} // namespace bridge
