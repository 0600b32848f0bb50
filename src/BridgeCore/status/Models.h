#pragma once

#include <cstdint>
#include <string>

namespace bridge {

/// One video source, as the source manager keeps it and the status document lists it.
struct BridgeSource {
    std::string id;
    std::string name;
    std::string appName;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double fps = 0;
    bool connected = false;
    std::string kind; // "syphon" or "test"
    std::string streamURL;

    friend bool operator==(BridgeSource const&, BridgeSource const&) = default;
};

} // namespace bridge
