#pragma once

#include "support/SharedBytes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
inline constexpr std::string_view kJSON = "application/json; charset=utf-8";

/// The fixed access-control and no-cache lines that every reply carries, so any page may call the bridge.
inline constexpr std::string_view kResponseHeaderBlock = "Access-Control-Allow-Origin: *\r\n"
                                                         "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
                                                         "Access-Control-Allow-Headers: Content-Type\r\n"
                                                         "Access-Control-Allow-Private-Network: true\r\n"
                                                         "Cache-Control: no-store, no-cache, must-revalidate\r\n";

/// One ordinary reply. The body is shared so that a stored document or frame goes out without a copy.
struct Reply {
    std::string status;
    std::string contentType;
    SharedBytes body;

    std::size_t bodySize() const { return body ? body->size() : 0; }
};

Reply makeReply(std::string status, std::string_view contentType, std::string_view body);
Reply makeReply(std::string status, std::string_view contentType, SharedBytes body);
Reply textReply(std::string status, std::string_view body);

SharedBytes sharedBytes(std::string_view bytes);

/// The head of an ordinary reply: status line, the fixed block, type, length and "Connection: close".
std::string encodeReplyHead(std::string_view status, std::string_view contentType, std::size_t bodyLength);

/// The head of a multipart MJPEG reply, sent once before the parts.
std::string_view mjpegStreamHead();

/// The head of one MJPEG part.
std::string encodeMJPEGPartHead(std::size_t jpegLength);
/// The same, written over `head` so that a stream reuses one buffer for every part.
void writeMJPEGPartHead(std::string& head, std::size_t jpegLength);

} // namespace bridge
