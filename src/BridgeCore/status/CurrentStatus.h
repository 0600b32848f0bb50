#pragma once

#include "status/Models.h"

namespace bridge {

class OrvandoOSCClient;
class OrvandoOSCFeedbackListener;
class SourceManager;

/// The services the status document is read from; any may be absent.
struct StatusSources {
    SourceManager const* sourceManager = nullptr;
    OrvandoOSCClient const* oscClient = nullptr;
    OrvandoOSCFeedbackListener* oscFeedback = nullptr;
};

/// The whole bridge state as the services hold it now: what "/api/status" publishes and the window shows. The
/// feedback fields come from one snapshot of the listener, so they agree with each other.
BridgeStatus currentStatus(StatusSources const& sources);

} // namespace bridge
