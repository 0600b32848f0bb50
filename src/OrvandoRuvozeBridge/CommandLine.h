#pragma once

#include <optional>

namespace bridge {

/// Answers `--help` and `--version`, and refuses anything else, before the application object exists: no
/// display is needed and no service has started. Sets the application version from the project's. Returns the
/// exit status when the process should end now, or nothing when the bridge should start.
std::optional<int> answerCommandLine(int argc, char** argv);

} // namespace bridge
