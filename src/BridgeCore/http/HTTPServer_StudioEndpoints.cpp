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

namespace {

std::optional<nlohmann::json> parseJSON(std::string_view body)
{
    if (body.empty())
        return std::nullopt;
    auto document = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (document.is_discarded())
        return std::nullopt;
    return document;
}

// Unsigned integers are taken as they are; a negative number, a fraction or a double beyond 64 bits has no
// unsigned value, so the scene then carries no revision.
std::optional<std::uint64_t> revisionOf(nlohmann::json const& scene)
{
    auto const member = scene.find("revision");
    if (member == scene.end() || !member->is_number())
        return std::nullopt;
    if (member->is_number_unsigned())
        return member->get<std::uint64_t>();
    if (member->is_number_integer())
        return std::nullopt;
    auto const value = std::trunc(member->get<double>());
    if (!std::isfinite(value) || value < 0 || value >= 18446744073709551616.0)
        return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

} // namespace

Reply HTTPServer::storeScene(ParsedRequest const& request)
{
    auto const scene = parseJSON(request.body);
    if (!scene || !scene->is_object())
        return textReply("400 Bad Request", "Invalid scene");
    m_sceneData = sharedBytes(request.body);
    m_sceneRevision = revisionOf(*scene);
    return textReply("200 OK", "Scene updated");
}

Reply HTTPServer::sceneRevisionReply() const
{
    if (!m_sceneRevision)
        return makeReply("204 No Content", kJSON, std::string_view());
    return makeReply("200 OK", kJSON, "{\"revision\":" + std::to_string(*m_sceneRevision) + "}");
}

Reply HTTPServer::storedDocumentReply(SharedBytes const& document) const
{
    if (!document)
        return makeReply("204 No Content", kJSON, std::string_view());
    return makeReply("200 OK", kJSON, document);
}

Reply HTTPServer::storeCamera(ParsedRequest const& request, std::optional<int> cameraID)
{
    auto const camera = parseJSON(request.body);
    if (!camera || !(camera->is_object() || camera->is_array()))
        return textReply("400 Bad Request", "Invalid camera");
    auto bytes = sharedBytes(request.body);
    if (cameraID)
        m_imagCameraData[*cameraID] = std::move(bytes);
    else
        m_viewportCameraData = std::move(bytes);
    return textReply("200 OK", "Camera updated");
}

Reply HTTPServer::setRoomLights(double level, std::string_view replyText)
{
    if (m_config.oscFeedback)
        m_config.oscFeedback->setRoomLightingLevel(level, 1.2);
    return textReply("200 OK", replyText);
}

Reply HTTPServer::sendOSC(Route route)
{
    auto const action
        = route == Route::PostOSCPreviousColumn ? OrvandoOSCAction::previousColumn : OrvandoOSCAction::nextColumn;
    if (!m_config.oscClient || !m_config.oscClient->send(action))
        return textReply("503 Service Unavailable", "Could not send OSC");
    return textReply("200 OK", "OSC sent to 127.0.0.1:" + std::to_string(m_config.oscClient->port()));
}

bool HTTPServer::externalDisplayAvailable() const
{
    return m_config.screenCount && m_config.screenCount() > 1;
}

Reply HTTPServer::requestBridgeWindow()
{
    if (m_config.notifications)
        m_config.notifications->post(kShowBridgeWindowNotification);
    return textReply("200 OK", "Bridge window requested");
}

Reply HTTPServer::requestFullscreenOutput(bool open)
{
    if (!open) {
        if (m_config.notifications)
            m_config.notifications->post(kCloseFullscreenOutputNotification);
        m_fullscreenOutputActive = false;
        return textReply("200 OK", "Fullscreen output closed");
    }
    if (!externalDisplayAvailable())
        return textReply("409 Conflict", "No external display detected");
    if (m_config.notifications)
        m_config.notifications->post(kOpenFullscreenOutputNotification);
    m_fullscreenOutputActive = true;
    return textReply("200 OK", "Fullscreen output requested");
}

void HTTPServer::inspectVWX(ParsedRequest const& request, std::shared_ptr<HTTPConnection> const& connection)
{
    if (request.body.size() < 512) {
        connection->releaseRequest();
        send(textReply("400 Bad Request", "The VWX drawing is empty or incomplete"), connection);
        return;
    }
    auto drawing = std::make_shared<std::vector<std::uint8_t>>(request.body.begin(), request.body.end());
    connection->releaseRequest();
    // The server keeps the waiting connection; the import holds both weakly, so a replaced server gets no reply.
    m_importConnections.insert(connection);
    std::weak_ptr<HTTPConnection> weakConnection = connection;
    auto inspect = m_config.inspectVWX;
    // The work holds its own queue, so a replaced server never waits for a running import to end.
    m_vwxImportQueue->async([weak = weak_from_this(), queue = m_vwxImportQueue, inspect, drawing, weakConnection] {
        if (weak.expired())
            return;
        auto result = inspect(*drawing);
        auto self = weak.lock();
        if (!self)
            return;
        Reply reply = std::holds_alternative<std::vector<std::uint8_t>>(result)
            ? makeReply("200 OK", kJSON,
                std::make_shared<const std::vector<std::uint8_t>>(
                    std::move(std::get<std::vector<std::uint8_t>>(result))))
            : textReply("422 Unprocessable Content", message(std::get<VWXViewerExtractorFailure>(result)));
        // Sockets belong to the HTTP queue; the reply is written there.
        self->m_queue->async([weak, weakConnection, reply = std::move(reply)] {
            auto server = weak.lock();
            auto waiting = weakConnection.lock();
            if (!server || !waiting)
                return;
            server->m_importConnections.erase(waiting);
            server->send(reply, waiting);
        });
    });
}

} // namespace bridge
