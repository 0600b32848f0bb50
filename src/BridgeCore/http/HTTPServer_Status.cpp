// The four status documents. The feedback fields of a document come from one snapshot of the listener, so they agree
// with each other.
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

FeedbackSnapshot snapshotOf(std::shared_ptr<OrvandoOSCFeedbackListener> const& listener)
{
    return listener ? listener->snapshot() : FeedbackSnapshot {};
}

} // namespace

Reply HTTPServer::statusReply() const
{
    BridgeStatus status;
    if (auto const& manager = m_config.sourceManager) {
        status.sources = manager->allSources();
        status.syphonAvailable = manager->syphonAvailable();
        status.frameworkPath = manager->frameworkPath();
    }
    fillFeedbackFields(status, snapshotOf(m_config.oscFeedback));
    status.oscPort = m_config.oscClient ? m_config.oscClient->port() : 0;
    status.oscFeedbackPort = m_config.oscFeedback ? m_config.oscFeedback->port() : 0;
    status.sourceCount = static_cast<std::int64_t>(status.sources.size());
    return documentReply(status);
}

Reply HTTPServer::columnFeedbackReply() const
{
    return documentReply(makeColumnFeedbackStatus(snapshotOf(m_config.oscFeedback)));
}

Reply HTTPServer::roomLightsReply() const
{
    return documentReply(snapshotOf(m_config.oscFeedback).roomLighting);
}

Reply HTTPServer::externalDisplayReply() const
{
    return documentReply(ExternalDisplayStatus { m_studio.fullscreenOutputActive, externalDisplayAvailable() });
}

} // namespace bridge
