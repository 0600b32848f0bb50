/*
 * Builds replies and the header text sent before them. textReply and the text overload of
 * makeReply copy their body into shared bytes and end in the SharedBytes overload, which takes
 * over a body that is already shared. The head functions produce text closed by an empty line,
 * after which the body or frame must follow.
 */
#include "Reply.h"

namespace bridge {

SharedBytes sharedBytes(std::string_view bytes)
{
    return std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
}

Reply makeReply(std::string status, std::string_view contentType, SharedBytes body)
{
    return Reply { std::move(status), std::string(contentType), std::move(body) };
}

Reply makeReply(std::string status, std::string_view contentType, std::string_view body)
{
    return makeReply(std::move(status), contentType, sharedBytes(body));
}

Reply textReply(std::string status, std::string_view body)
{
    return makeReply(std::move(status), kPlainText, body);
}

std::string encodeReplyHead(std::string_view status, std::string_view contentType, std::size_t bodyLength)
{
    std::string head;
    head.reserve(320);
    head.append("HTTP/1.1 ").append(status).append("\r\n");
    head.append(kResponseHeaderBlock);
    head.append("Content-Type: ").append(contentType).append("\r\n");
    head.append("Content-Length: ").append(std::to_string(bodyLength)).append("\r\n");
    head.append("Connection: close\r\n\r\n");
    return head;
}

std::string_view mjpegStreamHead()
{
    // Built on the first call and kept until the program ends, so the returned view stays valid.
    static std::string const kHead = std::string("HTTP/1.1 200 OK\r\n") + std::string(kResponseHeaderBlock)
        + "Content-Type: multipart/x-mixed-replace; boundary=frame\r\n"
          "Connection: close\r\n\r\n";
    return kHead;
}

void writeMJPEGPartHead(std::string& head, std::size_t jpegLength)
{
    // Assigning replaces the previous part's head but keeps the string's memory.
    head.assign("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: ");
    head.append(std::to_string(jpegLength));
    head.append("\r\n\r\n");
}

std::string encodeMJPEGPartHead(std::size_t jpegLength)
{
    std::string head;
    writeMJPEGPartHead(head, jpegLength);
    return head;
}

} // namespace bridge
