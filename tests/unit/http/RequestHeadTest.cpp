/*
 * Checks the parser that reads a request head in one pass, and RequestFramer, which does the same
 * work over a growing buffer. The first test fixes what parseRequestHead() finds in a head and
 * when it finds none. The second feeds a framer prefixes cut at different places and expects the
 * answers of assessRequest() and parseRequestHead() on the same bytes. The last covers the size
 * limit and a framer that goes on after an incomplete request.
 */
#include "http/RequestHead.h"

#include "http/RequestFraming.h"

#include <gtest/gtest.h>

#include <string>

using namespace bridge;

TEST(RequestHead, OnePassReadsWhatFramingRoutingAndTheOriginRuleNeed)
{
    struct Case {
        char const* name;
        std::string_view bytes;
        std::string_view method;
        std::string_view target;
        std::int64_t contentLength;
        std::optional<std::string_view> origin;
    };
    // Lines empty at the start are skipped, but a line of spaces is taken as the request line, so
    // OnlySpaces has no method although GET follows. A head without a usable request line still
    // parses. Of repeated headers the first Origin counts but the last Content-Length. An empty
    // Origin is a present value, unlike a missing one.
    Case const cases[] = {
        { "Plain", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", "GET", "/a", 0, std::nullopt },
        { "LeadingEmptyLinesAndSpaces", "\r\n\n  POST   /b  HTTP/1.1 \r\nContent-Length: 4\r\n\r\nbody", "POST", "/b",
            4, std::nullopt },
        { "OneToken", "GET\r\n\r\n", "", "", 0, std::nullopt },
        { "OnlySpaces", "   \r\nGET / HTTP/1.1\r\n\r\n", "", "", 0, std::nullopt },
        { "OriginTrimmedAnyCase", "POST / HTTP/1.1\r\n  oRiGiN:  http://a:1  \r\n\r\n", "POST", "/", 0, "http://a:1" },
        { "FirstOriginCounts", "POST / HTTP/1.1\r\nOrigin: one\r\nOrigin: two\r\n\r\n", "POST", "/", 0, "one" },
        { "OriginAfterBareLF", "POST / HTTP/1.1\r\nX: y\nOrigin: lf\r\n\r\n", "POST", "/", 0, "lf" },
        { "EmptyOrigin", "POST / HTTP/1.1\r\nOrigin:\r\n\r\n", "POST", "/", 0, "" },
        { "OriginAfterUnicodeSpace", "POST / HTTP/1.1\r\n\xC2\xA0\tOrigin: u\r\n\r\n", "POST", "/", 0, "u" },
        { "OriginAfterFormFeed", "POST / HTTP/1.1\r\n\fOrigin: f\r\n\r\n", "POST", "/", 0, "f" },
        { "NotAnOrigin", "POST / HTTP/1.1\r\nX-Origin: x\r\n\r\n", "POST", "/", 0, std::nullopt },
        // Content-Length is read from lines ended by CR LF only, so a bare LF keeps it inside another line.
        { "LengthAfterBareLFIsNoHeader", "POST / HTTP/1.1\r\nX: y\nContent-Length: 5\r\n\r\n", "POST", "/", 0,
            std::nullopt },
        { "LastLengthWins", "POST / HTTP/1.1\r\ncontent-length: 9\r\nContent-Length: 2\r\n\r\nab", "POST", "/", 2,
            std::nullopt },
        { "OnlyTheFirstTerminatorCounts", "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\nOrigin: o\r\n\r\n", "GET", "/a", 0,
            std::nullopt },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        auto const head = parseRequestHead(row.bytes);
        ASSERT_TRUE(head);
        // The parsed head is read against the bytes it came from: in() picks the part out of them.
        EXPECT_EQ(head->method.in(row.bytes), row.method);
        EXPECT_EQ(head->target.in(row.bytes), row.target);
        EXPECT_EQ(head->hasRequestLine(), !row.method.empty());
        EXPECT_EQ(head->contentLength, row.contentLength);
        // Compared before the value is looked at, so the dereference below is reached with both
        // sides present.
        ASSERT_EQ(head->origin.has_value(), row.origin.has_value());
        if (row.origin) {
            EXPECT_EQ(head->origin->in(row.bytes), *row.origin);
        }
        // The length includes the four bytes of the first terminator, so what follows it is body
        // even when it looks like another request.
        EXPECT_EQ(head->length, row.bytes.find("\r\n\r\n") + 4);
    }
    // No result means either that the terminator is missing or that the head is not UTF-8, here by
    // a stray byte, a four-byte character cut short, or an encoded surrogate.
    EXPECT_FALSE(parseRequestHead("GET / HTTP/1.1\r\n"));
    EXPECT_FALSE(parseRequestHead("GET /\xFF HTTP/1.1\r\n\r\n"));
    EXPECT_FALSE(parseRequestHead("GET / HTTP/1.1\r\nX: \xF0\x9F\x98\r\n\r\n"));
    EXPECT_FALSE(parseRequestHead("GET / HTTP/1.1\r\nX: \xED\xA0\x80\r\n\r\n")) << "a surrogate";
    EXPECT_TRUE(parseRequestHead("GET / HTTP/1.1\r\n\r\n\xFF")) << "only the head must be UTF-8";
}

// However the bytes are cut, the resumable framing says what one look at all of them says.
TEST(RequestHead, FramingInPiecesAgreesWithFramingAtOnce)
{
    // Some rows hold near misses of the terminator, such as CR CR LF LF, where a search resumed in
    // the middle could go wrong. In the last row the bare LFs hide the first Content-Length inside
    // the request line, so the length is 2.
    std::string_view const requests[] = {
        "GET / HTTP/1.1\r\nHost: a\r\n\r\n",
        "POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
        "POST /x HTTP/1.1\r\ncontent-length: 2\r\n\r\nabcdef",
        "GET /\xFF HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\n\r\r\n\n\r\n\r\n",
        "\r\n\r\n",
        // Characters of two, three and four bytes, which any cut may split, and bytes that are no UTF-8.
        "GET /caf\xC3\xA9 HTTP/1.1\r\nOrigin: \xE2\x9C\x93\r\nX: \xF0\x9F\x98\x80\r\n\r\n",
        "GET / HTTP/1.1\r\nX: \xC3\r\n\r\n",
        "GET / HTTP/1.1\r\nX: \x80\x80\x80\x80\r\n\r\n",
        "GET / HTTP/1.1\r\nX: \xF0\x9F\x98\r\n\r\n",
        "POST / HTTP/1.1\nOrigin: lf\nContent-Length: 1\r\ncontent-length: 2\r\n\r\nab\xFF",
    };
    // Far above the longest request, so size plays no part in the comparison.
    FramingLimits const limits { 1 << 20, 1 << 10 };
    for (auto const bytes : requests) {
        SCOPED_TRACE(bytes);
        // Covers each pair of cut positions, including equal ones, where the framer is asked again
        // about the same bytes. The four-byte request alone gives 15 pairs.
        for (std::size_t first = 0; first <= bytes.size(); ++first) {
            for (std::size_t second = first; second <= bytes.size(); ++second) {
                // New for each pair, because a framer carries what it has read from one call to
                // the next.
                RequestFramer framer(limits);
                for (auto const cut : { first, second, bytes.size() }) {
                    SCOPED_TRACE(cut);
                    auto const received = bytes.substr(0, cut);
                    EXPECT_EQ(framer.assess(received), assessRequest(received, limits));
                }
                auto const atOnce = parseRequestHead(bytes);
                // Heads that are not UTF-8 have no result on either side, which must agree as
                // well.
                ASSERT_EQ(framer.head().has_value(), atOnce.has_value());
                if (atOnce) {
                    EXPECT_EQ(framer.head()->target, atOnce->target);
                    EXPECT_EQ(framer.head()->origin, atOnce->origin);
                    EXPECT_EQ(framer.head()->contentLength, atOnce->contentLength);
                }
            }
        }
    }
}

TEST(RequestHead, FramerKeepsTheLimitFirst)
{
    // The request head is 41 bytes long, one more than this limit, so it is refused for its size
    // before the missing body matters.
    RequestFramer framer(FramingLimits { 40, 16 });
    std::string const request = "POST /x HTTP/1.1\r\nContent-Length: 100\r\n\r\n";
    EXPECT_EQ(framer.assess(request), Framing::TooLarge);
    RequestFramer roomy(FramingLimits { 1000, 16 });
    EXPECT_EQ(roomy.assess(request), Framing::Incomplete);
    // The same framer goes on with a longer text held in a different string, so it must not depend
    // on where the earlier bytes were stored.
    EXPECT_EQ(roomy.assess(request + std::string(100, 'x')), Framing::Complete);
    ASSERT_TRUE(roomy.head());
    EXPECT_EQ(roomy.head()->contentLength, 100);
}
