// The four status documents. The feedback fields of a document come from one snapshot of the listener, so they agree
// with each other.
#include "HTTPServer.h"
#include "osc/OrvandoOSCFeedbackListener.h"
#include "status/CurrentStatus.h"
#include "status/StatusJSON.h"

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

RequestOutcome HTTPServer::status(Routed)
{
    return documentReply(
        currentStatus({ m_config.sourceManager.get(), m_config.oscClient.get(), m_config.oscFeedback.get() }));
}

RequestOutcome HTTPServer::columnFeedback(Routed) const
{
    return documentReply(makeColumnFeedbackStatus(snapshotOf(m_config.oscFeedback)));
}

RequestOutcome HTTPServer::roomLights(Routed) const
{
    return documentReply(snapshotOf(m_config.oscFeedback).roomLighting);
}

RequestOutcome HTTPServer::externalDisplay(Routed)
{
    return documentReply(ExternalDisplayStatus { m_studio.fullscreenOutputActive, externalDisplayAvailable() });
}

} // namespace bridge
