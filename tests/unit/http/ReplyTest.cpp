/*
 * Pins the exact bytes of reply heads, for ordinary replies and for an MJPEG stream, partly by
 * length and partly by text.
 */
#include "http/Reply.h"

#include "ReplyBytes.h"

#include <gtest/gtest.h>

using namespace bridge;

TEST(Reply, HeadCarriesTheFixedBlockTypeLengthAndClose)
{
    EXPECT_EQ(kResponseHeaderBlock.size(), 222u);
    EXPECT_EQ(encodeReplyHead("404 Not Found", kPlainText, 9) + "Not found", bridge::testing::kNotFoundReply);
    // An empty body still gets its length written.
    EXPECT_NE(encodeReplyHead("204 No Content", "text/plain", 0).find("\r\nContent-Length: 0\r\n"), std::string::npos);
}

TEST(Reply, MJPEGHeadAndParts)
{
    auto const head = mjpegStreamHead();
    EXPECT_EQ(head.size(), 317u);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\n"));
    EXPECT_TRUE(head.ends_with("Content-Type: multipart/x-mixed-replace; boundary=frame\r\nConnection: close\r\n\r\n"));
    // A stream has no length known beforehand, so the length is given per part, after a "--frame"
    // line that matches the boundary.
    EXPECT_EQ(head.find("Content-Length"), std::string_view::npos);
    EXPECT_EQ(encodeMJPEGPartHead(38000), "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 38000\r\n\r\n");
}
