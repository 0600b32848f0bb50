#pragma once

#include "SettingKeys.h"
#include "SyphonRuntime.h"

#include <QSettings>

#include <vector>

namespace bridge {

/// The capture pipelines the user named in the settings, in QSettings' array form under
/// "OrvandoRuvozeVideoPipelines", each entry with the keys "name" and "pipeline". Entries without a pipeline are
/// skipped; the order is the array's.
std::vector<VideoPipelineSetting> readVideoPipelineSettings(QSettings& settings);

/// The same, from the application's own settings.
std::vector<VideoPipelineSetting> readVideoPipelineSettings();

} // namespace bridge
