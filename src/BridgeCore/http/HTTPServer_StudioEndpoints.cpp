// The Studio's shared state and its commands: scene, cameras, room lights, OSC, windows, VWX import.
#include "HTTPConnection.h"
#include "HTTPServer.h"
#include "osc/OrvandoOSCClient.h"
#include "osc/OrvandoOSCFeedbackListener.h"
#include "support/NotificationHub.h"
#include "support/SerialQueue.h"
#include "vwx/VWXViewerExtractor.h"

#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace bridge {

RequestOutcome HTTPServer::storeScene(Routed routed)
{
    if (!m_studio.storeScene(routed.request.body))
        return textReply("400 Bad Request", "Invalid scene");
    return textReply("200 OK", "Scene updated");
}

RequestOutcome HTTPServer::sceneRevision(Routed)
{
    // With no revision set the reply is 204 with an empty body, which a client can tell apart from
    // a revision of 0. A revision of 7 is sent as {"revision":7}.
    if (!m_studio.sceneRevision)
        return makeReply("204 No Content", kJSON, std::string_view());
    return makeReply("200 OK", kJSON, "{\"revision\":" + std::to_string(*m_studio.sceneRevision) + "}");
}

RequestOutcome HTTPServer::scene(Routed) const
{
    return storedDocumentReply(m_studio.sceneData);
}

RequestOutcome HTTPServer::storeImagCamera(Routed routed)
{
    return storeCamera(routed.parameters.cameraID, routed.request.body);
}

RequestOutcome HTTPServer::storeViewportCamera(Routed routed)
{
    // The missing camera ID is what marks the viewport camera for storeCamera; storeImagCamera
    // passes on whatever ID the route gave.
    return storeCamera(std::nullopt, routed.request.body);
}

RequestOutcome HTTPServer::imagCamera(Routed routed)
{
    // A read without a camera ID falls back to camera 0.
    return storedDocumentReply(m_studio.imagCamera(routed.parameters.cameraID.value_or(0)));
}

RequestOutcome HTTPServer::viewportCamera(Routed) const
{
    return storedDocumentReply(m_studio.viewportCameraData);
}

Reply HTTPServer::storedDocumentReply(SharedBytes const& document)
{
    // Only a null document counts as nothing stored and gives 204; a document that is present but
    // has no bytes still gives 200.
    if (!document)
        return makeReply("204 No Content", kJSON, std::string_view());
    return makeReply("200 OK", kJSON, document);
}

Reply HTTPServer::storeCamera(std::optional<int> imagCameraID, std::string_view body)
{
    if (!m_studio.storeCamera(imagCameraID, body))
        return textReply("400 Bad Request", "Invalid camera");
    return textReply("200 OK", "Camera updated");
}

RequestOutcome HTTPServer::lightsUp(Routed)
{
    return setRoomLights(1.0, "Lights up");
}

RequestOutcome HTTPServer::videoLighting(Routed)
{
    return setRoomLights(0.25, "Video lighting");
}

RequestOutcome HTTPServer::previousColumn(Routed)
{
    return sendOSC(OrvandoOSCAction::PreviousColumn);
}

RequestOutcome HTTPServer::nextColumn(Routed)
{
    return sendOSC(OrvandoOSCAction::NextColumn);
}

RequestOutcome HTTPServer::showBridgeWindow(Routed)
{
    if (m_config.notifications)
        m_config.notifications->post(kShowBridgeWindowNotification);
    return textReply("200 OK", "Bridge window requested");
}

RequestOutcome HTTPServer::openFullscreenOutput(Routed)
{
    return requestFullscreenOutput(true);
}

RequestOutcome HTTPServer::closeFullscreenOutput(Routed)
{
    return requestFullscreenOutput(false);
}

Reply HTTPServer::setRoomLights(double level, std::string_view replyText)
{
    // Setting the level is skipped when no feedback listener is configured, and the reply is the
    // same either way.
    if (m_config.oscFeedback)
        m_config.oscFeedback->setRoomLightingLevel(level, 1.2);
    return textReply("200 OK", replyText);
}

Reply HTTPServer::sendOSC(OrvandoOSCAction action)
{
    // A missing client and a failed send give the same 503. Past this test the client is known to
    // exist, so its port can be read for the reply.
    if (!m_config.oscClient || !m_config.oscClient->send(action))
        return textReply("503 Service Unavailable", "Could not send OSC");
    return textReply("200 OK", "OSC sent to 127.0.0.1:" + std::to_string(m_config.oscClient->port()));
}

bool HTTPServer::externalDisplayAvailable() const
{
    // An unset screenCount counts as no external display. One screen gives false, two give true.
    return m_config.screenCount && m_config.screenCount() > 1;
}

void HTTPServer::setFullscreenOutputActive(bool active)
{
    // The flag is changed in a task on the server's queue, so it never changes halfway through a
    // handler running there. The weak pointer lets the server be destroyed before the task runs;
    // the change is then dropped.
    m_queue->async([weak = weak_from_this(), active] {
        if (auto const self = weak.lock())
            self->m_studio.fullscreenOutputActive = active;
    });
}

Reply HTTPServer::requestFullscreenOutput(bool open)
{
    // Closing skips the display check, so it also succeeds after the external display has been
    // unplugged or when no output is open.
    if (!open) {
        if (m_config.notifications)
            m_config.notifications->post(kCloseFullscreenOutputNotification);
        m_studio.fullscreenOutputActive = false;
        return textReply("200 OK", "Fullscreen output closed");
    }
    // This test comes before the notification and the flag, so a refused request changes nothing.
    if (!externalDisplayAvailable())
        return textReply("409 Conflict", "No external display detected");
    if (m_config.notifications)
        m_config.notifications->post(kOpenFullscreenOutputNotification);
    // The flag is set on the request itself, without waiting for a window to open; a later
    // setFullscreenOutputActive call overwrites it.
    m_studio.fullscreenOutputActive = true;
    return textReply("200 OK", "Fullscreen output requested");
}

RequestOutcome HTTPServer::inspectVWX(Routed routed)
{
    auto const drawing = routed.request.body;
    // A body of 511 bytes is refused here, one of 512 goes on to the import.
    if (drawing.size() < 512)
        return textReply("400 Bad Request", "The VWX drawing is empty or incomplete");
    // The body is only a view into the request, which lives until respond returns, while the
    // import runs later on another queue. The bytes are therefore copied into a block that the
    // import owns.
    return DeferredImport { std::make_shared<const std::vector<std::uint8_t>>(drawing.begin(), drawing.end()) };
}

void HTTPServer::startImport(DeferredImport import, std::shared_ptr<HTTPConnection> const& connection)
{
    // The server keeps the waiting connection; the import holds both weakly, so a replaced server gets no reply.
    m_importConnections.insert(connection);
    std::weak_ptr<HTTPConnection> weakConnection = connection;
    // The function is copied out here, so the import needs neither m_config nor a living server
    // while it runs.
    auto inspect = m_config.inspectVWX;
    // The work holds its own queue, so a replaced server never waits for a running import to end.
    m_vwxImportQueue->async([weak = weak_from_this(), queue = m_vwxImportQueue, inspect,
                                drawing = std::move(import.drawing), weakConnection] {
        // An import may wait behind others in the queue; if the server has gone by then, the work
        // of inspecting the drawing is spared.
        if (weak.expired())
            return;
        auto result = inspect(*drawing);
        // The server is locked only after the inspection, so a long import does not keep it alive,
        // and it may have gone in the meantime.
        auto self = weak.lock();
        if (!self)
            return;
        // On success the extracted bytes are moved, not copied, into the shared body and sent as
        // JSON; a failure becomes a 422 with its message as text.
        Reply reply = std::holds_alternative<std::vector<std::uint8_t>>(result)
            ? makeReply("200 OK", kJSON,
                std::make_shared<const std::vector<std::uint8_t>>(
                    std::move(std::get<std::vector<std::uint8_t>>(result))))
            : textReply("422 Unprocessable Content", message(std::get<VWXViewerExtractorFailure>(result)));
        // Sockets belong to the HTTP queue; the reply is written there.
        self->m_queue->async([weak, weakConnection, reply = std::move(reply)] {
            // Both are locked again because either may have gone between posting this task and
            // running it.
            auto server = weak.lock();
            auto waiting = weakConnection.lock();
            if (!server || !waiting)
                return;
            // Erasing drops the server's hold on the connection; the local pointer keeps it alive
            // through sendReply.
            server->m_importConnections.erase(waiting);
            waiting->sendReply(reply);
        });
    });
}

} // namespace bridge
