#pragma once

#include "SyphonRuntime.h"

#include <memory>
#include <vector>

namespace bridge {

/// The platform's runtime, loaded synchronously. On Linux the candidate paths are searched first (and their two
/// log lines written); as no frame-sharing framework can be used here, the GStreamer runtime over the capture
/// devices and the given pipelines takes over, or, when GStreamer cannot start, the runtime that is never
/// available.
std::unique_ptr<SyphonRuntime> makeSystemSyphonRuntimeWithPipelines(std::vector<VideoPipelineSetting> pipelines);

/// The same with no configured pipelines: capture devices only.
std::unique_ptr<SyphonRuntime> makeSystemSyphonRuntime();

} // namespace bridge
