// The four status documents. Each snapshot is taken in its own locked section, in a fixed order.
#include "HTTPServer.h"
#include "osc/OrvandoOSCClient.h"
#include "osc/OrvandoOSCFeedbackListener.h"
#include "status/StatusJSON.h"
#include "video/SourceManager.h"

namespace bridge {

namespace {

Reply documentReply(nlohmann::json const& document)
{
    auto text = encodeDocument(document);
    if (!text)
        return textReply("500 Internal Server Error", "Encoding error");
    return makeReply("200 OK", kJSON, *text);
}

} // namespace

Reply HTTPServer::statusReply() const
{
    BridgeStatus status;
    if (m_config.sourceManager)
        status.sources = m_config.sourceManager->allSources();
    FeedbackSnapshots snapshots;
    RuvozeRoomLightingState lighting;
    auto const& listener = m_config.oscFeedback;
    if (listener) {
        snapshots.column = listener->currentColumn();
        snapshots.diagnostics = listener->diagnostics();
        lighting = listener->roomLightingState();
        snapshots.cues = listener->studioCueState();
        snapshots.playback = listener->currentPlayback();
    }
    if (m_config.sourceManager) {
        status.syphonAvailable = m_config.sourceManager->syphonAvailable();
        status.frameworkPath = m_config.sourceManager->frameworkPath();
    }
    status.oscPort = m_config.oscClient ? m_config.oscClient->port() : 0;
    status.oscFeedbackPort = listener ? listener->port() : 0;
    snapshots.listening = listener && listener->isListening();
    fillFeedbackFields(status, snapshots);
    status.roomLightsBlackout = lighting.blackout;
    status.roomLightsRevision = lighting.revision;
    status.sourceCount = static_cast<std::int64_t>(status.sources.size());
    return documentReply(status);
}

Reply HTTPServer::columnFeedbackReply() const
{
    FeedbackSnapshots snapshots;
    if (auto const& listener = m_config.oscFeedback) {
        snapshots.column = listener->currentColumn();
        snapshots.playback = listener->currentPlayback();
        snapshots.diagnostics = listener->diagnostics();
        snapshots.cues = listener->studioCueState();
        snapshots.listening = listener->isListening();
    }
    return documentReply(makeColumnFeedbackStatus(snapshots));
}

Reply HTTPServer::roomLightsReply() const
{
    RuvozeRoomLightingState lighting;
    if (m_config.oscFeedback)
        lighting = m_config.oscFeedback->roomLightingState();
    return documentReply(lighting);
}

Reply HTTPServer::externalDisplayReply() const
{
    return documentReply(ExternalDisplayStatus { m_studio.fullscreenOutputActive, externalDisplayAvailable() });
}

} // namespace bridge
