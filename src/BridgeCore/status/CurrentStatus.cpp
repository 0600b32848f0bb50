/*
 * Gathers one status document from whichever services are present; an absent one leaves its fields
 * at their defaults or zero.
 */
#include "status/CurrentStatus.h"

#include "osc/OrvandoOSCClient.h"
#include "osc/OrvandoOSCFeedbackListener.h"
#include "video/SourceManager.h"

namespace bridge {

BridgeStatus currentStatus(StatusSources const& sources)
{
    BridgeStatus status;
    if (auto const* manager = sources.sourceManager) {
        status.sources = manager->allSources();
        status.syphonAvailable = manager->syphonAvailable();
        status.frameworkPath = manager->frameworkPath();
    }
    fillFeedbackFields(status, sources.oscFeedback ? sources.oscFeedback->snapshot() : FeedbackSnapshot {});
    status.oscPort = sources.oscClient ? sources.oscClient->port() : 0;
    status.oscFeedbackPort = sources.oscFeedback ? sources.oscFeedback->port() : 0;
    // Counted from the list copied above, not asked of the manager again, so the count and the
    // list in one document agree.
    status.sourceCount = static_cast<std::int64_t>(status.sources.size());
    return status;
}

} // namespace bridge
