// The Studio's JSON bodies (scene, viewport camera, imag cameras) through a real server on loopback, because the
// checks and the revision rule live inside the server's endpoints. What the Studio relies on: a body that is a JSON
// object (or, for a camera, an array) is stored and given back byte for byte; anything refused is not JSON of that
// kind, or nested deeper than the limit; the revision document is either absent or the scene's own "revision" as a
// 64-bit unsigned integer.
#include "http/HTTPServer.h"
#include "studio/StudioDocument.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

struct Exchange {
    std::string statusLine;
    std::string body;
};

// One request, one reply read to the end: the server closes every connection after its reply.
Exchange roundTrip(std::uint16_t port, std::string const& request)
{
    int const descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    require(descriptor >= 0);
    timeval const timeout { 10, 0 };
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // libFuzzer's own timer signal interrupts whatever call is waiting when it fires; that is no finding.
    if (::connect(descriptor, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        require(errno == EINTR);
        pollfd writable { descriptor, POLLOUT, 0 };
        while (::poll(&writable, 1, 10'000) < 0)
            require(errno == EINTR);
        int error = 0;
        socklen_t length = sizeof error;
        require(::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0);
    }
    for (std::size_t sent = 0; sent < request.size();) {
        auto const written = ::send(descriptor, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        require(written > 0);
        sent += static_cast<std::size_t>(written);
    }
    std::string reply;
    char buffer[65536];
    while (true) {
        auto const received = ::recv(descriptor, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR)
            continue;
        // A hang (time-out) is a finding; a reset after the reply is not.
        require(received >= 0 || errno == ECONNRESET);
        if (received <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(received));
    }
    ::close(descriptor);
    auto const headEnd = reply.find("\r\n\r\n");
    require(headEnd != std::string::npos);
    return { reply.substr(0, reply.find("\r\n")), reply.substr(headEnd + 4) };
}

std::string post(std::string_view path, std::string_view body)
{
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string get(std::string_view path)
{
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::uint16_t serverPort()
{
    static std::shared_ptr<bridge::HTTPServer> const server = [] {
        bridge::HTTPServerConfig config;
        config.port = 0;
        config.bindHost = "127.0.0.1";
        auto created = bridge::HTTPServer::create(std::move(config));
        require(!created->start());
        return created;
    }();
    return server->port();
}

void checkRevision(std::uint16_t port, nlohmann::json const& scene)
{
    auto const reply = roundTrip(port, get("/api/scene-revision"));
    std::optional<std::uint64_t> revision;
    if (reply.statusLine == "HTTP/1.1 200 OK") {
        auto const document = nlohmann::json::parse(reply.body, nullptr, false);
        require(document.is_object() && document.size() == 1 && document.contains("revision")
            && document["revision"].is_number_unsigned());
        revision = document["revision"].get<std::uint64_t>();
    } else {
        require(reply.statusLine == "HTTP/1.1 204 No Content" && reply.body.empty());
    }
    // A scene our parser cannot read (a number beyond a double, say) may still be stored; then only the form counts.
    if (!scene.is_discarded())
        require(revision == bridge::sceneRevision(scene));
}

void checkDocument(std::uint16_t port, std::string_view path, std::string_view body, bool isScene)
{
    auto const stored = roundTrip(port, post(path, body));
    // The library stops reading at a NUL byte, which JSON never holds raw: such a body is refused whatever precedes it.
    bool const holdsNUL = body.find('\0') != std::string_view::npos;
    auto const parsed = nlohmann::json::parse(body, nullptr, false);
    bool const kindFits = parsed.is_object() || (!isScene && parsed.is_array());
    if (stored.statusLine != "HTTP/1.1 200 OK") {
        require(stored.statusLine == "HTTP/1.1 400 Bad Request");
        require(stored.body == (isScene ? "Invalid scene" : "Invalid camera"));
        require(parsed.is_discarded() || !kindFits || holdsNUL
            || bridge::nestsDeeperThan(body, bridge::kMaxStudioDocumentDepth));
        return;
    }
    require(stored.body == (isScene ? "Scene updated" : "Camera updated"));
    require(parsed.is_discarded() || kindFits);
    require(!holdsNUL);
    require(!bridge::nestsDeeperThan(body, bridge::kMaxStudioDocumentDepth));
    auto const readBack = roundTrip(port, get(path));
    require(readBack.statusLine == "HTTP/1.1 200 OK" && readBack.body == body);
    if (isScene)
        checkRevision(port, parsed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    constexpr std::string_view paths[]
        = { "/api/scene", "/api/viewport-camera", "/api/imag-camera", "/api/imag-camera/2" };
    auto const path = paths[data[0] % std::size(paths)];
    std::string_view const body(reinterpret_cast<char const*>(data + 1), size - 1);
    checkDocument(serverPort(), path, body, path == paths[0]);
    return 0;
}
