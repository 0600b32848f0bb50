#pragma once

#include "Reply.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace bridge {

/// The connection turns into an MJPEG stream of the source.
struct StreamStart {
    std::string sourceID;
    std::optional<std::int64_t> framesPerSecond;
};

/// The reply waits for a VWX import of the drawing, which owns its copy of the body.
struct DeferredImport {
    std::shared_ptr<const std::vector<std::uint8_t>> drawing;
};

/// What handling a request decided. The connection acts on it once it has released the request's bytes.
using RequestOutcome = std::variant<Reply, StreamStart, DeferredImport>;

} // namespace bridge
