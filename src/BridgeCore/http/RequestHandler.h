#pragma once

#include "RequestHead.h"
#include "RequestOutcome.h"

#include <memory>
#include <string_view>

namespace bridge {

class HTTPConnection;

/// What a connection needs from whoever serves it: an answer for each complete request, and someone to take the
/// connection over when that answer is a stream or a reply that waits for an import. Every call runs on the
/// connection's queue.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;

    /// `received` is every byte of the request, head and body; it lives until this returns.
    virtual RequestOutcome respond(RequestHead const& head, std::string_view received) = 0;
    virtual void startStream(StreamStart start, std::shared_ptr<HTTPConnection> const& connection) = 0;
    virtual void startImport(DeferredImport import, std::shared_ptr<HTTPConnection> const& connection) = 0;
};

} // namespace bridge
