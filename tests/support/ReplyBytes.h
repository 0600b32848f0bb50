#pragma once

#include <string_view>

namespace bridge::testing {

/// The whole "404 Not Found" reply, written out once so that the reply format is checked against its text rather
/// than against the constants the server builds it from.
inline constexpr std::string_view kNotFoundReply = "HTTP/1.1 404 Not Found\r\n"
                                                   "Access-Control-Allow-Origin: *\r\n"
                                                   "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
                                                   "Access-Control-Allow-Headers: Content-Type\r\n"
                                                   "Access-Control-Allow-Private-Network: true\r\n"
                                                   "Cache-Control: no-store, no-cache, must-revalidate\r\n"
                                                   "Content-Type: text/plain; charset=utf-8\r\n"
                                                   "Content-Length: 9\r\n"
                                                   "Connection: close\r\n"
                                                   "\r\n"
                                                   "Not found";

} // namespace bridge::testing
